// qfx._native: the host kit for Python. Loads the module, describes the catalogue and renders
// numpy frames of any strides through one kit instance per effect object, without the
// interpreter lock while pixels move or the module works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qfx/dsp_host.hpp"

namespace py = pybind11;
namespace dsp = qfx::dsp;

namespace {

// ---- Values ----

// The shortest decimal that reads back as the same float, so 0.4 set reads 0.4, not
// 0.4000000059604645, and setting what was read changes nothing.
py::float_ ShortFloat(float f) {
  // Nine significant digits tell any two floats apart, so a finite value finds its match by the
  // last pass at the latest. For 0.4f the first pass prints "0.4", strtof gives the same float
  // back and the loop stops there. A NaN equals nothing, so it runs through all nine passes and
  // keeps the last text.
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(text, nullptr) == f) break;
  }
  // The text is read as a double, so Python receives the double nearest to "0.4" and not the
  // widened float.
  return py::float_(std::strtod(text, nullptr));
}

// Turns a decoded value into the Python object that suits the kind of its parameter. It builds
// Python objects, so the caller must hold the GIL; a kind without a result of its own ends as
// None.
py::object ToPython(const dsp::Param& p, const dsp::Value& v) {
  switch (p.kind) {
    case dsp::Kind::kByte:
    case dsp::Kind::kInteger:
      // llround takes halves away from zero, so 2.5 becomes 3 where a plain cast would give 2.
      return py::int_(static_cast<long long>(std::llround(v.number)));
    case dsp::Kind::kList: {
      const long long i = std::llround(v.number);
      // A list value is an index into the item names. With three items, 1 gives the second name,
      // while 3 or -1 comes back as a plain integer instead of reading past the table.
      if (i >= 0 && static_cast<size_t>(i) < p.items.size()) return py::str(p.items[static_cast<size_t>(i)]);
      return py::int_(i);
    }
    case dsp::Kind::kFloat:
      return ShortFloat(static_cast<float>(v.number));
    case dsp::Kind::kBool:
      return py::bool_(v.on);
    case dsp::Kind::kColour: {
      // Eight bytes hold "#", six hex digits and the terminator: red 255, green 128, blue 0 reads
      // "#FF8000". The text carries no alpha.
      char text[8];
      std::snprintf(text, sizeof text, "#%02X%02X%02X", v.red(), v.green(), v.blue());
      return py::str(text);
    }
    case dsp::Kind::kRect:
      return py::make_tuple(ShortFloat(v.components[0]), ShortFloat(v.components[1]),
                            ShortFloat(v.components[2]), ShortFloat(v.components[3]));
    case dsp::Kind::kPoint:
      return py::make_tuple(ShortFloat(v.components[0]), ShortFloat(v.components[1]));
    case dsp::Kind::kUnknown:
      break;
  }
  return py::none();
}

// DescribeParam hands these names to Python as the "kind" entry, so changing one changes what
// scripts see. The switch has no default, which lets a compiler warn about an enumerator that was
// added without a name.
const char* KindName(dsp::Kind kind) {
  switch (kind) {
    case dsp::Kind::kByte: return "byte";
    case dsp::Kind::kInteger: return "integer";
    case dsp::Kind::kList: return "list";
    case dsp::Kind::kFloat: return "float";
    case dsp::Kind::kColour: return "colour";
    case dsp::Kind::kBool: return "bool";
    case dsp::Kind::kRect: return "rect";
    case dsp::Kind::kPoint: return "point";
    case dsp::Kind::kUnknown: break;
  }
  return "unknown";
}

// Builds the dictionary of one parameter row. The limits start as None and stay None when the
// range call returns false or when the kind has no branch below, as with bool and colour.
py::dict DescribeParam(const dsp::Effect& e, const dsp::Param& p) {
  // Rows that share a name (the picture-in-picture's several "enable") go by their id.
  int same = 0;
  // The count includes the row itself, so 1 means the name is unique. Three rows called "enable"
  // each count 3 and get their ids as keys.
  for (const dsp::Param& q : e.params) same += q.name == p.name ? 1 : 0;
  py::dict d;
  d["row"] = p.index;
  d["id"] = p.id;
  d["name"] = p.name;
  // An empty name also falls back to the id, even if no other row has an empty name.
  d["key"] = same == 1 && !p.name.empty() ? p.name : p.id;
  d["label"] = p.label;
  d["description"] = p.description;
  d["kind"] = KindName(p.kind);
  d["type_name"] = p.TypeName();
  d["range_text"] = p.RangeText();
  d["usable"] = p.usable();
  double lo = 0, hi = 0;
  py::object minimum = py::none(), maximum = py::none();
  if (p.kind == dsp::Kind::kRect || p.kind == dsp::Kind::kPoint) {
    // One range serves all components of a rect or point, so the limits are single numbers, not
    // tuples like the value itself.
    if (p.ComponentRange(&lo, &hi)) {
      minimum = ShortFloat(static_cast<float>(lo));
      maximum = ShortFloat(static_cast<float>(hi));
    }
  } else if (p.kind == dsp::Kind::kFloat) {
    if (p.Range(&lo, &hi)) {
      minimum = ShortFloat(static_cast<float>(lo));
      maximum = ShortFloat(static_cast<float>(hi));
    }
  } else if (p.kind == dsp::Kind::kByte || p.kind == dsp::Kind::kInteger) {
    if (p.Range(&lo, &hi)) {
      // Integer limits are rounded inwards so that both lie inside the range: 0.5 to 9.7 is
      // reported as 1 to 9.
      minimum = py::int_(static_cast<long long>(std::ceil(lo)));
      maximum = py::int_(static_cast<long long>(std::floor(hi)));
    }
  } else if (p.kind == dsp::Kind::kList) {
    if (p.Range(&lo, &hi)) {
      // The limits of a list are indexes, and ToPython turns them into item names just as it does
      // for the default.
      minimum = ToPython(p, dsp::Value{lo});
      maximum = ToPython(p, dsp::Value{hi});
    }
  }
  d["minimum"] = minimum;
  d["maximum"] = maximum;
  d["default"] = ToPython(p, p.default_value);
  py::list items;
  // There may be fewer labels than items; an item without a label shows its own name instead.
  for (size_t i = 0; i < p.items.size(); ++i)
    items.append(py::make_tuple(p.items[i], i < p.item_labels.size() ? p.item_labels[i] : p.items[i]));
  d["items"] = items;
  return d;
}

// Builds a new dictionary on every call, so a script that edits the result does not alter the
// module's catalogue.
py::dict DescribeEffect(const dsp::Effect& e) {
  py::dict d;
  d["index"] = e.index;
  d["id"] = e.id;
  d["alias"] = e.alias;
  d["name"] = e.name;
  d["description"] = e.description;
  d["category"] = dsp::CategoryName(e.category, "other");
  py::list roles;
  // The tuple has one role per input, and its length is the number of frames that render insists
  // on.
  for (int i = 0; i < e.inputs; ++i) roles.append(dsp::InputRoleName(e.input_role(i)));
  d["inputs"] = py::tuple(roles);
  d["transition"] = e.transition;
  d["stereo3d"] = e.stereo3D;
  const dsp::Param* progress = e.progress_param();
  // Both branches of the conditional need one common type, hence the py::object around the
  // integer. Effects without a progress parameter report None.
  d["progress_row"] = progress != nullptr ? py::object(py::int_(progress->index)) : py::none();
  py::list params;
  for (const dsp::Param& p : e.params) params.append(DescribeParam(e, p));
  d["params"] = params;
  return d;
}

// ---- Frames ----

// A uint8 H x W x C array as bytes, strides in bytes (any sign).
struct View {
  // Points at channel 0 of the top left pixel, which is not the lowest address when a stride is
  // negative. Channel c of pixel (x, y) lies at data + y * row + x * pixel + c * channel.
  uint8_t* data = nullptr;
  ptrdiff_t row = 0, pixel = 0, channel = 0;
  int32_t height = 0, width = 0, channels = 0;
  const uint8_t* lo = nullptr;  // the bytes the view spans
  // One past the last byte, so lo and hi form a half-open range and two views that merely touch do
  // not overlap.
  const uint8_t* hi = nullptr;
};

View ViewOf(const py::array& a, const char* what, bool writable) {
  // The array must already be uint8. Nothing is converted here, because a converted copy of `out`
  // would take the pixels away from the caller's array.
  if (!py::isinstance<py::array_t<uint8_t>>(a) || a.dtype().kind() != 'u' || a.itemsize() != 1)
    throw py::type_error(std::string(what) + " must be a numpy array of uint8, not " +
                         py::str(a.dtype()).cast<std::string>());
  if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4))
    throw py::value_error(std::string(what) + " must have the shape (height, width, 4) or " +
                          "(height, width, 3), not " + py::str(py::object(a.attr("shape"))).cast<std::string>());
  // The size limit also keeps the casts to int32_t below lossless.
  if (a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > 65536 || a.shape(1) > 65536)
    throw py::value_error(std::string(what) + " must be 1 to 65536 pixels high and wide, not " +
                          std::to_string(a.shape(1)) + "x" + std::to_string(a.shape(0)));
  if (writable && !a.writeable()) throw py::value_error(std::string(what) + " is read-only");
  View v;
  // The view borrows the array's memory and holds no reference, so the array must outlive it. The
  // const is cast away for inputs as well; an array that will be written has to come through with
  // `writable` set, or its read-only flag goes unchecked.
  v.data = static_cast<uint8_t*>(const_cast<void*>(a.data()));
  v.height = static_cast<int32_t>(a.shape(0));
  v.width = static_cast<int32_t>(a.shape(1));
  v.channels = static_cast<int32_t>(a.shape(2));
  v.row = a.strides(0);
  v.pixel = a.strides(1);
  v.channel = a.strides(2);
  // Negative extents move the low end and positive ones the high end. A BGRA picture 4 wide and 3
  // high, flipped vertically, has row -16: the extents are -32, 12 and 3, so the span runs from
  // data - 32 up to data + 16, which is its 48 bytes.
  ptrdiff_t lo = 0, hi = 0;
  const ptrdiff_t extents[3] = {v.row * (v.height - 1), v.pixel * (v.width - 1),
                                v.channel * (v.channels - 1)};
  for (ptrdiff_t e : extents) (e < 0 ? lo : hi) += e;
  v.lo = v.data + lo;
  v.hi = v.data + hi + 1;
  return v;
}

// Compares whole spans, not single bytes. The left and right halves of one picture share no pixel
// but still count as overlapping, which costs a copy and does no harm.
bool Overlap(const View& a, const View& b) { return a.lo < b.hi && b.lo < a.hi; }

// Rows the module can read as they are: B, G, R, A packed, rows back to back.
bool Packed(const View& v, bool rgba) {
  // A crop fails the row test because it keeps the stride of the wider picture: 100 pixels cut
  // from 640 have a row stride of 2560, not 400. RGBA order fails at once, since the module works
  // on BGRA.
  return !rgba && v.channels == 4 && v.channel == 1 && v.pixel == 4 &&
         v.row == static_cast<ptrdiff_t>(v.width) * 4;
}

// Any view to packed BGRA; three channels read as opaque.
void CopyIn(const View& v, bool rgba, uint8_t* dst) {
  const size_t row_bytes = static_cast<size_t>(v.width) * 4;
  // The channel order is settled once as byte offsets. With a channel stride of 1, RGBA has red at
  // 0 and blue at 2; green at one stride and alpha at three are the same in both orders.
  const ptrdiff_t blue = rgba ? 2 * v.channel : 0, red = rgba ? 0 : 2 * v.channel;
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* s = v.data + y * v.row;
    uint8_t* d = dst + y * row_bytes;
    // Tested apart from the row stride, so padded, cropped or vertically flipped BGRA pictures
    // still copy a whole row at a time.
    if (!rgba && v.channels == 4 && v.pixel == 4 && v.channel == 1) {
      std::memcpy(d, s, row_bytes);
      continue;
    }
    const bool alpha = v.channels == 4;
    for (int32_t x = 0; x < v.width; ++x, s += v.pixel, d += 4) {
      d[0] = s[blue];
      d[1] = s[v.channel];
      d[2] = s[red];
      d[3] = alpha ? s[3 * v.channel] : 255;
    }
  }
}

// Packed BGRA to any view; three channels drop alpha.
void CopyOut(const uint8_t* src, bool rgba, const View& v) {
  // The same offsets as in CopyIn, used for writing, so a picture that goes in and out again keeps
  // its channels.
  const size_t row_bytes = static_cast<size_t>(v.width) * 4;
  const ptrdiff_t blue = rgba ? 2 * v.channel : 0, red = rgba ? 0 : 2 * v.channel;
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* s = src + y * row_bytes;
    uint8_t* d = v.data + y * v.row;
    if (!rgba && v.channels == 4 && v.pixel == 4 && v.channel == 1) {
      std::memcpy(d, s, row_bytes);
      continue;
    }
    const bool alpha = v.channels == 4;
    for (int32_t x = 0; x < v.width; ++x, s += 4, d += v.pixel) {
      d[blue] = s[0];
      d[v.channel] = s[1];
      d[red] = s[2];
      // With three channels the fourth position would fall outside this pixel, so alpha must not
      // be written.
      if (alpha) d[3 * v.channel] = s[3];
    }
  }
}

// ANDs all pixels together, so the top byte stays 255 only if it is 255 in each of them; alphas
// 255 and 254 leave 254 and give false. The top byte of the word is the alpha byte on a
// little-endian machine. memcpy keeps the read free of alignment demands.
bool Opaque(const uint8_t* packed, size_t pixels) {
  uint32_t all = 0xFF000000u;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, packed + i * 4, 4);
    all &= p;
  }
  return (all & 0xFF000000u) == 0xFF000000u;
}

void MakeOpaque(uint8_t* packed, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) packed[i * 4 + 3] = 255;
}

// ---- The module and its effects ----

// Beside this extension first (a package that ships the module), then $QFX_MODULE.
dsp::ModuleSearch Search() {
  dsp::ModuleSearch s;
  // The function's own address lies inside this extension, and FolderOf works out the folder from
  // it.
  s.folders = {dsp::FolderOf(reinterpret_cast<const void*>(&Search))};
  s.environment = dsp::ModuleSearch::Environment::kLast;
  return s;
}

// Shares ownership of the loaded module. Each NativeEffect copies the pointer, so the module stays
// loaded even after Python has dropped the Module object.
class NativeModule {
 public:
  NativeModule() : module_(std::make_shared<dsp::Module>(Search())) {}
  // A given path is taken alone: the environment is ignored and there are no folders to search.
  explicit NativeModule(const std::string& path)
      : module_(std::make_shared<dsp::Module>(dsp::ModuleSearch{path, dsp::ModuleSearch::Environment::kIgnore, {}, ""})) {}
  const std::shared_ptr<dsp::Module>& get() const { return module_; }
  std::string path() const { return module_->path(); }
  py::list effects() const {
    py::list out;
    for (const dsp::Effect& e : module_->effects()) out.append(DescribeEffect(e));
    return out;
  }
  // Gives the index that the Effect constructor takes. An unknown name raises ValueError with the
  // list of aliases.
  int find(const std::string& name) const {
    const dsp::Effect* e = module_->FindEffect(name);
    if (e == nullptr) {
      std::string known;
      for (const dsp::Effect& k : module_->effects()) known += (known.empty() ? "" : ", ") + k.alias;
      throw py::value_error("unknown effect '" + name + "'; the effects are " + known);
    }
    return e->index;
  }
  int find_param(int effect, const std::string& name) const {
    // at() refuses an index out of range, and a negative one becomes huge in the cast and is
    // refused too. pybind11 turns the exception into an IndexError.
    return module_->effects().at(static_cast<size_t>(effect)).FindParam(name).index;
  }

 private:
  std::shared_ptr<dsp::Module> module_;
};

// Binds one effect to one instance with a fixed seed, SIMD level and thread count. The parameter
// block lives in the instance, so values written by set last from render to render; set, get,
// block and render all reach it under mutex_.
class NativeEffect {
 public:
  NativeEffect(const NativeModule& module, int index, int32_t seed, int32_t simd, int32_t threads)
      : module_(module.get()), effect_(module_->effects().at(static_cast<size_t>(index))) {
    // Here -1 stands for "best level", because 0 is a level of its own; for threads 0 can play
    // that part.
    if (simd < -1 || simd > dsp::kSimdSsse3)
      throw py::value_error("simd must be 0 to 4, or None for the best level, not " + std::to_string(simd));
    if (threads < 0 || threads > 256)
      throw py::value_error("threads must be 1 to 256, or None for one per processor, not " +
                            std::to_string(threads));
    // As qfx sets them: the best level and one thread per processor, unless given.
    format_.simd_level = simd >= 0 ? simd : dsp::BestSimdLevel();
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
    // for.
    format_.threads = threads > 0 ? threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    format_.seed = seed;
    // No frame has been seen yet, so the size is left as it stands; Render calls SetFormat once a
    // frame differs from it.
    instance_ = std::make_unique<dsp::Instance>(effect_, format_);
  }

  int32_t seed() const { return format_.seed; }
  int32_t simd() const { return format_.simd_level; }
  int32_t threads() const { return format_.threads; }

  // mutex_ is held for a whole render with the GIL released: it is only ever waited for
  // without the GIL (else every Python thread would stall behind the render), and never held
  // while Python objects are built, so neither lock waits for the other while holding it.
  void set(int row, const std::string& text) {
    // The row and the text are checked before the lock is taken, so if either throws, the block is
    // unchanged.
    const dsp::Param& p = Row(row);
    const dsp::Value v = p.Parse(text);
    // Locals go in reverse order: the mutex is released first and the GIL taken back after it,
    // which keeps to the rule above.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    p.Store(instance_->param_block(), v);
  }
  py::object get(int row) {
    const dsp::Param& p = Row(row);
    // The value is decoded into a plain C++ object inside the inner scope. When ToPython runs, the
    // mutex is free and the GIL is held again.
    dsp::Value v;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      v = p.Decode(instance_->param_block());
    }
    return ToPython(p, v);
  }
  py::bytes block() {
    // The bytes are copied under the lock, and the Python object is made from the copy afterwards.
    std::string copy;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      copy.assign(reinterpret_cast<const char*>(instance_->param_block()), instance_->param_block_size());
    }
    return py::bytes(copy);
  }

  // progress < 0: none given. Returns `out`, or a new array shaped as the first input.
  py::array render(const std::vector<py::array>& arrays, py::object out_object, bool rgba, double t,
                   double duration, double progress, bool stereo) {
    // Everything that touches Python or can be refused is done first with the GIL held. The
    // private Render then sees only views and numbers.
    const size_t wanted = static_cast<size_t>(effect_.inputs);
    if (arrays.size() != wanted)
      throw py::type_error(effect_.alias + " takes " + std::to_string(wanted) + " frame" +
                           (wanted == 1 ? "" : "s") + ", " + std::to_string(arrays.size()) + " given");
    std::vector<View> in;
    for (size_t i = 0; i < arrays.size(); ++i) {
      in.push_back(ViewOf(arrays[i], wanted == 1 ? "the frame" : i == 0 ? "the first frame" : "the second frame", false));
      // Frames are compared with the first one, so it also passes against itself. Their channel
      // counts may differ, since CopyIn brings three channels to four.
      if (in[i].width != in[0].width || in[i].height != in[0].height)
        throw py::value_error("the frames differ in size: " + std::to_string(in[0].width) + "x" +
                              std::to_string(in[0].height) + " and " + std::to_string(in[i].width) + "x" +
                              std::to_string(in[i].height));
    }
    const int32_t width = in[0].width, height = in[0].height;
    // Each view gets half the width, so 1920 pixels hold two views of 960.
    if (stereo && width % 2 != 0)
      throw py::value_error("stereo frames hold two views side by side and need an even width, not " +
                            std::to_string(width));
    py::array out_array;
    if (out_object.is_none()) {
      // The new array takes the channel count of the first input: RGB in gives RGB out. A given
      // `out` may have another count than the inputs.
      out_array = py::array_t<uint8_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                                        static_cast<py::ssize_t>(in[0].channels)});
    } else {
      if (!py::isinstance<py::array>(out_object))
        throw py::type_error("out must be a numpy array of uint8");
      // Borrowing keeps the very same array, so the pixels land in the caller's memory and the
      // caller gets that object back.
      out_array = py::reinterpret_borrow<py::array>(out_object);
    }
    const View out = ViewOf(out_array, "out", true);
    if (out.width != width || out.height != height)
      throw py::value_error("out is " + std::to_string(out.width) + "x" + std::to_string(out.height) +
                            ", the frames " + std::to_string(width) + "x" + std::to_string(height));
    // A NaN makes every comparison false, so std::clamp would pass it on as the progress.
    if (!(std::isfinite(t) && std::isfinite(duration) && std::isfinite(progress)))
      throw py::value_error("t, duration and progress must be finite numbers");

    {
      // The arrays and out_array hold references during the render, so the views stay valid while
      // other Python threads run. If Render throws, unwinding takes the GIL back before pybind11
      // translates the exception.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      Render(in, out, rgba, t, duration, progress, stereo);
    }
    return out_array;
  }

 private:
  // Refuses negative rows, so -1 does not mean the last row as it would in a Python list.
  const dsp::Param& Row(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= effect_.params.size())
      throw py::index_error("no parameter row " + std::to_string(row));
    return effect_.params[static_cast<size_t>(row)];
  }

  // Runs without the GIL and must not touch a Python object. The caller holds mutex_, which also
  // protects scratch_ and the temporary change to the parameter block.
  void Render(const std::vector<View>& in, const View& out, bool rgba, double t, double duration,
              double progress, bool stereo) {
    const size_t pixels = static_cast<size_t>(in[0].width) * static_cast<size_t>(in[0].height);
    dsp::Format f = format_;
    f.width = stereo ? in[0].width / 2 : in[0].width;
    f.height = in[0].height;
    f.stereo = stereo;
    // The format is set again only when size or stereo layout changes. Seed, SIMD level and
    // threads are fixed at construction and need no comparison.
    if (f.width != instance_->format().width || f.height != instance_->format().height ||
        f.stereo != instance_->format().stereo)
      instance_->SetFormat(f);

    // Inputs the module can read in place are passed as they are, unless `out` overlaps them.
    scratch_.resize(in.size() + 1);
    // scratch_ has one buffer per input and a last one for the output. It is a member, so frames
    // of the same size reuse the memory.
    std::vector<dsp::ConstFrame> frames(in.size());
    bool opaque = true;
    for (size_t i = 0; i < in.size(); ++i) {
      // Only the first input may be the output: the output starts as a copy of it.
      const bool in_place = i == 0 && in[i].data == out.data && Packed(in[i], rgba) && Packed(out, rgba);
      // A packed input apart from `out` is read where it lies, and so is a first input that is
      // `out` itself. Any other overlap is copied, because writing the output would change an
      // input the module has yet to read.
      if (Packed(in[i], rgba) && (in_place || !Overlap(in[i], out))) {
        frames[i].data = in[i].data;
      } else {
        scratch_[i].resize(pixels * 4);
        CopyIn(in[i], rgba, scratch_[i].data());
        frames[i].data = scratch_[i].data();
      }
      // Three-channel inputs need no scan, since CopyIn gave them alpha 255. After the first
      // picture with transparency the others are skipped.
      if (opaque && in[i].channels == 4) opaque = Opaque(frames[i].data, pixels);
    }
    // The output starts as the first input, as in qfx: effects that leave pixels alone show
    // the picture underneath.
    uint8_t* target = out.data;
    // An `out` the module cannot write directly is rendered into the last scratch buffer and
    // copied over at the end.
    if (!Packed(out, rgba)) {
      scratch_.back().resize(pixels * 4);
      target = scratch_.back().data();
    }
    if (target != frames[0].data) std::memcpy(target, frames[0].data, pixels * 4);

    // qfx's clock: position and duration in 100-ns ticks; the progress is the fraction of the
    // duration unless given. A transition's Percentage row follows the progress for this frame.
    dsp::Time time;
    time.position = dsp::Time::Ticks(t);
    time.duration = dsp::Time::Ticks(duration);
    double fraction = progress;
    // At t 0.5 of a duration of 2 the fraction is 0.25; at t 3 it is 1.5 and gets clamped to 1.
    // Without a duration it is 0.
    if (fraction < 0) fraction = duration > 0 ? t / duration : 0.0;
    time.progress = static_cast<float>(std::clamp(fraction, 0.0, 1.0));
    const dsp::Param* percentage = effect_.progress_param();
    std::vector<uint8_t> kept;
    uint8_t* block = instance_->param_block();
    // With neither a progress nor a duration, the row keeps the value the caller stored with set.
    if (percentage != nullptr && (progress >= 0 || duration > 0)) {
      // The row's bytes are saved and put back after the render, also when it throws, so get and
      // block go on reporting the caller's own value.
      kept.assign(block + percentage->offset, block + percentage->offset + percentage->size);
      dsp::Value v;
      v.number = time.progress;
      percentage->Store(block, v);
    }
    try {
      instance_->Render(frames, {target, 0}, time);
    } catch (...) {
      if (!kept.empty()) std::memcpy(block + percentage->offset, kept.data(), kept.size());
      throw;
    }
    if (!kept.empty()) std::memcpy(block + percentage->offset, kept.data(), kept.size());
    // Over pictures without transparency the output is opaque, as qfx writes it: effects may
    // leave any alpha where a host composites opaque video.
    if (opaque) MakeOpaque(target, pixels);
    if (target != out.data) CopyOut(target, rgba, out);
  }

  // The order of these members matters. effect_ refers into the effects of module_, which must be
  // set first, and members are destroyed in reverse, so the instance goes while the module is
  // still loaded.
  std::shared_ptr<dsp::Module> module_;
  const dsp::Effect& effect_;
  dsp::Format format_;
  std::unique_ptr<dsp::Instance> instance_;
  std::vector<std::vector<uint8_t>> scratch_;
  std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The qfx effect module through the host kit (use the qfx package instead)";
  // Static, because the translator below has to be a lambda without captures and still needs to
  // reach it. ModuleError derives from RuntimeError, so scripts can catch either.
  static py::exception<dsp::Error> module_error(m, "ModuleError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Exceptions of other types leave the lambda again, and pybind11 offers them to the next
      // translator.
      if (p) std::rethrow_exception(p);
    } catch (const dsp::Error& e) {
      if (e.kind() == dsp::Error::Kind::kValue)
        PyErr_SetString(PyExc_ValueError, e.what());
      else
        module_error(e.what());
    }
  });
  m.def("best_simd_level", &dsp::BestSimdLevel);
  // The same count the Effect constructor picks when threads is 0.
  m.def("processors", [] { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); });

  py::class_<NativeModule>(m, "Module")
      .def(py::init<>())
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_property_readonly("path", &NativeModule::path)
      .def("effects", &NativeModule::effects)
      .def("find", &NativeModule::find)
      .def("find_param", &NativeModule::find_param);

  py::class_<NativeEffect>(m, "Effect")
      .def(py::init<const NativeModule&, int, int32_t, int32_t, int32_t>(), py::arg("module"),
           py::arg("index"), py::arg("seed"), py::arg("simd"), py::arg("threads"))
      .def_property_readonly("seed", &NativeEffect::seed)
      .def_property_readonly("simd", &NativeEffect::simd)
      .def_property_readonly("threads", &NativeEffect::threads)
      .def("set", &NativeEffect::set)
      .def("get", &NativeEffect::get)
      .def("block", &NativeEffect::block)
      .def("render", &NativeEffect::render, py::arg("frames"), py::arg("out"), py::arg("rgba"),
           py::arg("t"), py::arg("duration"), py::arg("progress"), py::arg("stereo"));
}
