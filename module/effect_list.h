// The one list of the module's effects, in host order. Each line names the effect's namespace
// (which defines `const DspEffectInfo kEffect` in the effect's own file), its catalogue row
// constant, its id and the file name of its frei0r plug-in. Expanded for the catalogue array,
// the effect count and the row enum (module/catalogue.*), the tests' row names and, parsed at
// configure time, the frei0r plug-in list (frei0r/CMakeLists.txt): keep one entry per line.
//
// QFX_EFFECT(namespace, row, id, frei0r plug-in)
QFX_EFFECT(refractive_bubble, kRowRefractiveBubble, "Qfx_Dsp_Pfx_RefractiveBubble", qfx_refractive_bubble)
QFX_EFFECT(water_ripple, kRowWaterRipple, "Qfx_Dsp_Pfx_WaterRipple", qfx_water_ripple)
QFX_EFFECT(bubble, kRowBubble, "Qfx_Dsp_Pfx_Bubble", qfx_bubble)
QFX_EFFECT(fireworks, kRowFireworks, "Qfx_Dsp_Pfx_Fireworks", qfx_fireworks)
QFX_EFFECT(freeform, kRowFreeform, "Qfx_Dsp_Pi_Freeform", qfx_freeform)
QFX_EFFECT(test_alpha, kRowTestAlpha, "DSP_TR_TestAlpha", qfx_test_alpha)
QFX_EFFECT(alpha_transition, kRowAlphaTransition, "DSP_TR_AlphaTransition", qfx_alpha_transition)
QFX_EFFECT(dreamy, kRowDreamy, "Qfx_Dsp_Vi_Dreamy", qfx_dreamy)
QFX_EFFECT(light_ray, kRowLightRay, "Qfx_Dsp_Vi_LightRay", qfx_light_ray)
QFX_EFFECT(pencil_sketch, kRowPencilSketch, "Dsp_Vi_PencilSketch2", qfx_pencil_sketch)
QFX_EFFECT(temperature, kRowTemperature, "Qfx_Dsp_Co_Temperature", qfx_temperature)
QFX_EFFECT(white_balance, kRowWhiteBalance, "Qfx_Dsp_Co_WhiteBalance", qfx_white_balance)
