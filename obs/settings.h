// An effect's parameter rows as OBS properties and settings, generated from the catalogue:
// sliders over each row's range, lists, colour pickers, switches, points as two numbers and
// rectangles as four.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <obs.h>

#include "qfx/dsp_host.hpp"

namespace qfx::obs {

// The settings keys of a row: its name (with "-" and its id, "enable-p12", when another row of
// the effect has the same name), or that with .x / .y for points and .left, .top, .right,
// .bottom for rectangles. Empty for rows the module cannot use.
std::vector<std::string> SettingKeys(const dsp::Effect& effect, const dsp::Param& param);

// The rows' controls, labelled in the module's language.
void AddProperties(const dsp::Effect& effect, obs_properties_t* props);
// The catalogue's defaults as the settings' defaults.
void SetDefaults(const dsp::Effect& effect, obs_data_t* settings);
// The settings into a parameter block of the effect's size; values outside a row's range are
// clamped, and NaN keeps the default.
void StoreSettings(const dsp::Effect& effect, obs_data_t* settings, uint8_t* block);
// A parameter block as settings (the inverse of StoreSettings).
void LoadSettings(const dsp::Effect& effect, const uint8_t* block, obs_data_t* settings);

}  // namespace qfx::obs
