/* A minimal host written only from qfx/dsp_module.h: loads the module, prints every effect
 * with its parameter schema in the user's language (English when no string library matches),
 * and runs Reset on each to show the defaults.
 *
 *   list_effects [path/to/libqfxdsp.so]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qfx/dsp_module.h"

static QFX_DSP_LookupStringFn g_lookup;

/* The display text of a key, or the key itself. */
static const char* Text(const char* key) {
  const char* s = (g_lookup && key) ? g_lookup(key) : NULL;
  return s ? s : (key ? key : "");
}

/* Prints the label of a parameter, then its ';' list items in brackets. */
static void PrintLabel(const char* nameKey) {
  char buf[256];
  const char* part = nameKey;
  for (int index = 0; part; ++index) {
    const char* semi = strchr(part, ';');
    size_t n = semi ? (size_t)(semi - part) : strlen(part);
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, part, n);
    buf[n] = '\0';
    printf("%s%s", index == 0 ? "" : (index == 1 ? " (" : ", "), Text(buf));
    if (!semi && index > 0) printf(")");
    part = semi ? semi + 1 : NULL;
  }
}

static void PrintValue(const DspParamInfo* p, const unsigned char* v) {
  float f[4];
  int32_t i;
  uint32_t u;
  switch (p->paramType) {
    case QFX_PARAM_FLOAT:
      memcpy(f, v, 4);
      printf("%g", f[0]);
      break;
    case QFX_PARAM_COLOR:
      memcpy(&u, v, 4);
      printf("#%02X%02X%02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
      break;
    case QFX_PARAM_RECT:
      memcpy(f, v, 16);
      printf("(%g, %g, %g, %g)", f[0], f[1], f[2], f[3]);
      break;
    case QFX_PARAM_POINT:
      memcpy(f, v, 8);
      printf("(%g, %g)", f[0], f[1]);
      break;
    default:
      if (p->paramSize == 1) {
        printf("%u", v[0]);
      } else {
        memcpy(&i, v, 4);
        printf("%d", i);
      }
  }
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "./libqfxdsp.so";
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  QFX_DSP_InitModuleFn init = (QFX_DSP_InitModuleFn)dlsym(lib, "QFX_DSP_InitModule");
  QFX_DSP_DeInitModuleFn deinit = (QFX_DSP_DeInitModuleFn)dlsym(lib, "QFX_DSP_DeInitModule");
  const DspModuleInfo* info = NULL;
  if (!init || !deinit || init(&info) != QFX_S_OK) {
    fprintf(stderr, "%s is not an effect module\n", path);
    dlclose(lib);
    return 1;
  }

  /* The module found a string library when resourceHandle differs from moduleHandle. */
  void* strings = NULL;
  if (info->resourceHandle && info->resourceHandle != info->moduleHandle)
    g_lookup = (QFX_DSP_LookupStringFn)dlsym(info->resourceHandle, "QFX_DSP_LookupString");
  if (!g_lookup) {
    /* Fall back to the English library beside the module. */
    char fallback[4096];
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    size_t base = (dot && (!slash || dot > slash)) ? (size_t)(dot - path) : strlen(path);
    if (base + 9 < sizeof fallback) {
      memcpy(fallback, path, base);
      strcpy(fallback + base, "_ENU.DLL");
      strings = dlopen(fallback, RTLD_NOW | RTLD_LOCAL);
      if (strings) g_lookup = (QFX_DSP_LookupStringFn)dlsym(strings, "QFX_DSP_LookupString");
    }
  }

  printf("%s: %s (%d effects)\n\n", Text(info->nameKey), Text(info->descKey), info->effectCount);
  for (int e = 0; e < info->effectCount; ++e) {
    const DspEffectInfo* fx = &info->effects[e];
    printf("%2d  %s  \"%s\"  inputs %d, %d parameters\n", e, fx->id, Text(fx->nameKey),
           fx->inputCount, fx->paramCount);
    if (strcmp(fx->descKey, "none") != 0 && strcmp(fx->descKey, fx->nameKey) != 0)
      printf("    %s\n", Text(fx->descKey));

    /* Reset writes the defaults into a parameter block sized from the rows. */
    size_t blockSize = 0;
    for (int p = 0; p < fx->paramCount; ++p) blockSize += (size_t)fx->paramTable[p].paramSize;
    unsigned char* block = calloc(blockSize ? blockSize : 1, 1);
    void* instance = calloc(fx->instanceDataSize ? fx->instanceDataSize : 1, 1);
    DspFrameContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.effectInfo = fx;
    ctx.params = block;
    ctx.instanceData = instance;
    if (!block || !instance || fx->callbacks.Reset(&ctx) != QFX_S_OK) {
      fprintf(stderr, "Reset failed for %s\n", fx->id);
      free(block);
      free(instance);
      continue;
    }
    size_t offset = 0;
    for (int p = 0; p < fx->paramCount; ++p) {
      const DspParamInfo* row = &fx->paramTable[p];
      printf("    %-4s ", row->id);
      PrintLabel(row->nameKey);
      printf("  [");
      PrintValue(row, row->valueMin);
      printf(" .. ");
      PrintValue(row, row->valueMax);
      printf("]  default ");
      PrintValue(row, block + offset);
      printf("\n");
      offset += (size_t)row->paramSize;
    }
    fx->callbacks.Release(&ctx);
    free(block);
    free(instance);
    printf("\n");
  }

  deinit();
  if (strings) dlclose(strings);
  dlclose(lib);
  return 0;
}
