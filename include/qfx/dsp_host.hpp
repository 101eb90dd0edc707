// qfx/dsp_host.hpp - the host kit: a C++17 interface to the effect module for hosts.
//
// What every host of qfx/dsp_module.h needs, written once: finding and loading the module and
// its string library, the catalogue as typed descriptors, parameter values from text and to and
// from a normalised 0..1, and an instance that owns its context and blocks and runs the
// module's calling order. Build against it with `pkg-config --cflags --libs qfx-dsp`.
//
//   qfx::dsp::Module module;                         // the search order below
//   const qfx::dsp::Effect& e = module.Find("temperature");
//   qfx::dsp::Instance fx(e, {width, height});       // Reset
//   fx.Set("degree", "0.4");                         // as `qfx render --set degree=0.4`
//   fx.Render({{in, stride}}, {out, stride}, {});    // Prepare, SetInput, Process
//
// Everything reports failure by throwing qfx::dsp::Error; nothing else is thrown apart from
// std::bad_alloc.
#ifndef QFX_DSP_HOST_HPP
#define QFX_DSP_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qfx/dsp_module.h"

namespace qfx::dsp {

// ---- Errors ----

// "E_FAIL (0x80004005, unspecified failure)"; "S_OK (success)"; "0x12345678 (unknown failure)".
std::string ResultText(DspResult result);

// The one error the kit throws. what() is a whole sentence: for a callback
// "Prepare failed: E_OUTOFMEMORY (0x8007000E, out of memory)".
class Error : public std::runtime_error {
 public:
  enum class Kind {
    kModule,    // the module or its string library cannot be found, loaded or initialised
    kCallback,  // a callback returned a failure, or the effect lacks the callback
    kValue,     // a value, a parameter or effect name or a frame the caller gave is unusable
  };
  Error(Kind kind, const std::string& message, std::string callback = {}, DspResult result = 0)
      : std::runtime_error(message), kind_(kind), callback_(std::move(callback)), result_(result) {}
  // A failed callback: "<callback> failed: <ResultText(result)>".
  static Error Callback(const std::string& callback, DspResult result);

  Kind kind() const { return kind_; }
  const std::string& callback() const { return callback_; }  // "Reset", "Prepare", ...; or empty
  DspResult result() const { return result_; }               // the code returned, or 0

 private:
  Kind kind_;
  std::string callback_;
  DspResult result_;
};

// ---- Small facilities ----

// SIMD levels of DspFrameContext.simdLevel.
constexpr int32_t kSimdScalar = 0;
constexpr int32_t kSimdSse2 = 3;
constexpr int32_t kSimdSsse3 = 4;
// The best level this processor supports.
int32_t BestSimdLevel();

// Folder of the running program, from /proc/self/exe ("." when unknown).
std::string ProgramFolder();
// Folder of the shared object or program that holds `address` ("." when unknown).
std::string FolderOf(const void* address);
// "a/b/libqfxdsp.so" -> "a/b/libqfxdsp" (only the last component's extension goes).
std::string StripExtension(const std::string& path);

// Name forms: "CamelCase_Words" -> "camel-case-words" ("3DDepth" -> "3d-depth");
// display text to "minimum-size" (UTF-8 letters kept); ASCII lower case.
std::string Kebab(const std::string& words);
std::string Slug(const std::string& text);
std::string Lower(std::string s);

// ---- Catalogue ----

// DspEffectInfo.category.
enum class Category : int32_t {
  kVideoFilter = 10,
  kTransition = 20,
  kPictureInPicture = 40,
  kColour = 50,
};
// "video filter", "transition", "picture-in-picture", "colour"; `other` for any other value.
const char* CategoryName(int32_t category, const char* other);

// What each SetInput index carries.
enum class InputRole {
  kSource,      // the one input of a filter
  kFrom,        // transition input 0: the outgoing clip A, shown at Percentage 0
  kTo,          // transition input 1: the incoming clip B, shown at Percentage 1
  kBackground,  // picture-in-picture input 0: the clip underneath
  kPicture,     // picture-in-picture input 1: the clip drawn into the region
};
const char* InputRoleName(InputRole role);  // "source", "from", "to", "background", "picture"

// A parameter row's kind, from paramType and editorKind.
enum class Kind {
  kByte,     // QFX_PARAM_BYTE, one byte
  kInteger,  // QFX_PARAM_INT, and QFX_PARAM_LIST without the list editor
  kList,     // QFX_PARAM_LIST with QFX_EDITOR_LIST: the index of a ';' item
  kFloat,    // QFX_PARAM_FLOAT
  kColour,   // QFX_PARAM_COLOR, 0x00BBGGRR
  kBool,     // QFX_PARAM_BOOL, 4 bytes or one
  kRect,     // QFX_PARAM_RECT, left, top, right, bottom
  kPoint,    // QFX_PARAM_POINT, x, y
  kUnknown,  // any other type: shown, never written
};

// One value of a row, typed by the row's kind: `number` for bytes, integers, list indices and
// floats; `on` for booleans; `colour` for colours; `components` for points (2) and rectangles (4).
struct Value {
  double number = 0.0;
  bool on = false;
  uint32_t colour = 0;  // 0x00BBGGRR
  float components[4] = {0, 0, 0, 0};

  uint8_t red() const { return static_cast<uint8_t>(colour & 0xFF); }
  uint8_t green() const { return static_cast<uint8_t>((colour >> 8) & 0xFF); }
  uint8_t blue() const { return static_cast<uint8_t>((colour >> 16) & 0xFF); }
};

// Display strings of the module: a string library's lookup, or none.
class Strings {
 public:
  Strings() = default;
  explicit Strings(QFX_DSP_LookupStringFn lookup) : lookup_(lookup) {}
  // The library's text for `key`, or empty when it has none.
  std::string Lookup(const std::string& key) const;
  // The text for `key`, or the key itself.
  std::string Text(const char* key) const;
  bool empty() const { return lookup_ == nullptr; }

 private:
  QFX_DSP_LookupStringFn lookup_ = nullptr;
};

// One parameter row, described. Ranges: a declared bound is one both of whose ends are finite
// with maximum above minimum; anything else (missing, NaN, infinite, max <= min) declares none.
struct Param {
  const DspParamInfo* info = nullptr;
  int index = 0;          // row number
  size_t offset = 0;      // of the value in the parameter block
  size_t size = 0;        // paramSize (a negative size counts as 0)
  std::string id;         // "P1"
  std::string name_key;   // nameKey before the first ';'
  std::string stem;       // "IDS_Vi_Param_MaskType_Name" -> "MaskType"
  std::string name;       // Kebab(stem): "mask-type"; what --set takes besides the id
  std::string label;      // display text of name_key (the key itself when unknown)
  std::string label_name; // Slug(label): "mask-type"
  std::string description;  // display text of descKey; empty for none, "none" or unknown keys
  Kind kind = Kind::kUnknown;
  std::vector<std::string> items;        // list items as the key gives them
  std::vector<std::string> item_labels;  // their display text (the item itself when unknown)
  std::optional<Value> minimum, maximum;  // valueMin / valueMax as stored (null: none)
  Value default_value;                    // valueDefault (zero when null)

  // Numeric bounds for text and the checks of Parse: the declared range; for bytes 0..255 when
  // none is declared; for lists the declared range within the items (all items when none).
  // False for rows without numeric bounds.
  bool Range(double* lo, double* hi) const;
  // Bounds of points' and rectangles' components: the smallest minimum and largest maximum over
  // them (rows give per-corner bounds that only make sense together); false when none.
  bool ComponentRange(double* lo, double* hi) const;
  // What 0 and 1 map to in the normalised form: Range or ComponentRange, else 0..1.
  void NormalRange(double* lo, double* hi) const;

  bool is_list() const { return kind == Kind::kList; }
  // Scalars (bytes, integers, floats; not lists) may take keyframes.
  bool animatable() const { return kind == Kind::kByte || kind == Kind::kInteger || kind == Kind::kFloat; }
  // The row's size is the one its kind is read at (4; 1 for bytes; 1 or 4 for booleans; 8
  // points; 16 rectangles): the module ignores a value of any other size.
  bool usable() const;
  // 1, 2 (points), 3 (colours: red, green, blue), 4 (rectangles): the normalised components.
  int components() const;

  // Text: numbers ("0.5"), whole numbers within range, list items by name, label or index,
  // on/off/true/false/yes/no/1/0, #RRGGBB, "l,t,r,b", "x,y". Throws Error(kValue)
  // "parameter NAME (ID, "LABEL"): value 'TEXT' is not a number" and the like; NaN, infinities
  // and values outside the range are refused.
  Value Parse(const std::string& text) const;
  // A value as text of the same forms ("0.5", "box", "#FF8000", "on", "0,0,1,1").
  std::string Format(const Value& value) const;
  // "number", "integer", "list", "byte", "colour", "on/off", "rectangle", "point".
  std::string TypeName() const;
  // "-1..1", "box|circle", "#RRGGBB", "on|off", "l,t,r,b each 0..1", "any".
  std::string RangeText() const;

  // The paramSize bytes of `value` as the block holds them (short rows get a prefix).
  std::vector<uint8_t> Encode(const Value& value) const;
  // A whole value of the row's type at `value` (as valueMin, valueMax, valueDefault hold one).
  Value Read(const void* value) const;
  // The value held at this row in `block` (a block of the effect's ParamBlockSize).
  Value Decode(const uint8_t* block) const;
  void Store(uint8_t* block, const Value& value) const;

  // Normalised form, what frei0r-style hosts send: component `c` (see components()) of the
  // value, in 0..1 over NormalRange; colours per byte over 0..255; booleans 0 or 1. Writing
  // clamps to 0..1 first and rounds whole kinds; NaN leaves the stored value as it was.
  void StoreNormal(uint8_t* block, double x, int c = 0) const;
  double LoadNormal(const uint8_t* block, int c = 0) const;
};

// A value from text, possibly animated: "V" or keyframes "V1@T1,V2@T2,..." (scalars only),
// interpolated linearly in seconds and held outside the keys.
struct Setting {
  const Param* param = nullptr;
  Value value;                                  // the value, or the first key's
  std::vector<std::pair<double, double>> keys;  // (seconds, value) sorted by time; empty: constant
  // The value at `seconds`.
  Value At(double seconds) const;
  void Apply(uint8_t* block, double seconds) const { param->Store(block, At(seconds)); }
};
Setting ParseSetting(const Param& param, const std::string& text);

// One effect, described.
struct Effect {
  const DspEffectInfo* info = nullptr;
  int index = 0;
  std::string id;           // "Qfx_Dsp_Co_WhiteBalance"
  std::string alias;        // "white-balance": id tail without digits, Kebab'd
  std::string name;         // display text of nameKey (the key when unknown)
  std::string description;  // display text of descKey; empty for none, "none" or unknown
  int32_t category = 0;     // a Category value
  int inputs = 1;           // inputCount (at least 1)
  bool stereo3D = false;    // has a 3D depth parameter
  bool transition = false;  // category 20 or attr9 1: moves by its Percentage row
  int32_t accel_caps = 0;
  std::vector<Param> params;
  size_t param_block_size = 0;

  InputRole input_role(int input) const;
  // The transition's Percentage row (a float row named "percentage"), which a host moves from
  // 0 at the first frame to 1 at the last; null for other effects.
  const Param* progress_param() const;
  // By id ("P1", case-insensitive), then by name or label_name. Throws Error(kValue) naming
  // the rows when none or several match.
  const Param& FindParam(const std::string& name) const;
};

// Sum of every row's paramSize.
size_t ParamBlockSize(const DspEffectInfo& effect);
// Describes a catalogue row (in-process or loaded); with no strings labels are the keys.
Effect DescribeEffect(const DspEffectInfo& effect, int index = 0, const Strings& strings = {});

// ---- The module ----

// Where Module looks. Default: `path` when given (only that file); else $QFX_MODULE when set
// (only that file); else libqfxdsp.so in the program's folder, then in
// <program folder>/../<libdir>/qfx/ (libdir as installed, e.g. lib).
struct ModuleSearch {
  enum class Environment { kFirst, kLast, kIgnore };
  std::string path;
  // kFirst: QFX_MODULE replaces the folders; kLast: it is tried after them.
  Environment environment = Environment::kFirst;
  // Folders that hold libqfxdsp.so; empty: the program's two described above.
  std::vector<std::string> folders;
  // String library: "" the module's choice for the user's locale with English as fallback;
  // a three-letter abbreviation ("ENU", "DEU") for that library only.
  std::string language;
};
// The files ModuleSearch names, in order.
std::vector<std::string> ModuleCandidates(const ModuleSearch& search);

// The loaded module: InitModule on construction, DeInitModule and unloading on destruction.
class Module {
 public:
  // Throws Error(kModule) listing every file tried and why it failed.
  explicit Module(const ModuleSearch& search = {});
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const DspModuleInfo& info() const { return *info_; }
  const std::string& path() const { return path_; }
  const Strings& strings() const { return strings_; }
  // Display text of a key; the key when no string library knows it.
  std::string Text(const char* key) const { return strings_.Text(key); }
  const std::vector<Effect>& effects() const { return effects_; }
  // By alias, id, display name, its Slug or index, case-insensitive; null when none.
  const Effect* FindEffect(const std::string& name) const;
  // As FindEffect; throws Error(kValue) "unknown effect 'NAME'" when none.
  const Effect& Find(const std::string& name) const;

 private:
  void Open(const ModuleSearch& search);
  void Close() noexcept;  // de-initialises (when initialised) and frees what Open loaded

  std::string path_;
  void* library_ = nullptr;
  void* own_strings_ = nullptr;
  const DspModuleInfo* info_ = nullptr;
  Strings strings_;
  std::vector<Effect> effects_;
};

// ---- Instances ----

// Frames: 4 bytes a pixel, `stride` bytes from one row to the next (0: packed rows).
struct Frame {
  uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
};
struct ConstFrame {
  const uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
};

// What an instance tells the module about its frames.
struct Format {
  int32_t width = 0;   // of a view: buffers of a stereo frame are 2 x width wide
  int32_t height = 0;
  bool stereo = false;
  int32_t pixel_format = QFX_PIXEL_ARGB;
  int32_t field_mode = 0;  // 0 frame, 1 even rows, 2 odd rows
  int32_t aspect_x = 0;    // display aspect; 0 stands for the frame's own
  int32_t aspect_y = 0;
  int32_t simd_level = -1;  // -1: BestSimdLevel()
  int32_t threads = 0;      // 0: one per processor
  int32_t seed = 0;         // randomSeed
};

// The clock of one frame, in the module's 100-ns units.
struct Time {
  int64_t position = 0;   // since the effect's start
  int64_t duration = 0;   // of the effect; 0 when unknown (particles then never end)
  float progress = 0.0f;  // 0..1 through the effect
  bool use_progress = false;  // particles take their clock from progress (previews)
  static int64_t Ticks(double seconds);  // to the nearest unit; NaN and negatives are 0
};

// One effect instance: owns its context, instance block and parameter block.
//   constructor  Reset (parameters at their defaults)
//   Render       Prepare when not prepared, when the last Prepare failed or when the format
//                changed (Unprepare first), SetInput for each input, Process (twice, views 1
//                and 2, for stereo)
//   destructor   Unprepare when prepared, then Release
// Callbacks of one instance must not overlap; different instances may run at once.
class Instance {
 public:
  // Throws Error(kCallback) when Reset fails or is missing.
  Instance(const DspEffectInfo& effect, const Format& format);
  Instance(const Effect& effect, const Format& format) : Instance(*effect.info, format) {}
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const DspEffectInfo& effect() const { return effect_; }
  const Format& format() const { return format_; }
  // The rows of the effect without display strings (labels are keys), as Set reads them.
  const std::vector<Param>& params() const { return described_.params; }

  uint8_t* param_block() { return params_.data(); }
  size_t param_block_size() const { return params_.size(); }
  uint8_t* instance_block() { return reinterpret_cast<uint8_t*>(instance_.data()); }
  size_t instance_block_size() const { return effect_.instanceDataSize; }
  // The context as the next callback will see it (hosts and tests may adjust fields).
  DspFrameContext& context() { return ctx_; }

  // By id or name (Effect::FindParam), a value from text (Param::Parse); throws Error(kValue).
  void Set(const std::string& name, const std::string& text);
  void Set(int row, const Value& value);
  Value Get(int row) const;

  // A new format: the context's fields change at once, and the next Render prepares again when
  // any field differs from the one the last Prepare saw.
  void SetFormat(const Format& format);
  // Prepare now (Unprepare first when prepared). Throws Error(kCallback).
  void Prepare();
  bool prepared() const { return prepared_; }

  // One frame. `inputs` are inputCount frames (at least one) of the format's size; `output`
  // may be one of them (in place). Frames whose stride is not the packed row are repacked
  // through scratch buffers, the output copied in and back, so rows an effect leaves alone keep
  // what `output` held. Throws Error(kValue) for a missing or short frame, Error(kCallback)
  // when a callback fails.
  void Render(const std::vector<ConstFrame>& inputs, Frame output, const Time& time);

  // The bare callbacks, for hosts that run their own order (fuzzers, tests): the result is
  // returned, nothing thrown; a missing callback gives QFX_E_FAIL. SetInput and Process set
  // frameBuffer first; CallPrepare counts as prepared even when it fails (it may have
  // allocated; Render then prepares again, Unprepare first), CallUnprepare and CallRelease as
  // not.
  DspResult CallReset();
  DspResult CallPrepare();
  DspResult CallSetInput(int32_t index, const uint8_t* frame);
  DspResult CallProcess(uint8_t* frame);
  DspResult CallUnprepare();
  DspResult CallRelease();

 private:
  void ApplyFormat();
  size_t RowBytes() const;
  void Check(const char* callback, DspResult result);

  const DspEffectInfo& effect_;
  Effect described_;
  Format format_;
  Format prepared_format_;
  DspFrameContext ctx_{};
  std::vector<uint64_t> instance_;  // whole 64-bit words: the block starts with pointers
  std::vector<uint8_t> params_;
  std::vector<std::vector<uint8_t>> scratch_;
  bool prepared_ = false;     // Prepare ran (Unprepare is owed)
  bool prepared_ok_ = false;  // ... and succeeded
};

}  // namespace qfx::dsp

#endif  // QFX_DSP_HOST_HPP
