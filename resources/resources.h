// Embedded resources: find, load, lock and size-of over the table of pictures compiled into
// the module (generated from resources/resources.manifest). Nothing is read from disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfx::resources {

// Resource type names; matched without regard to case, as resource type names are.
inline constexpr char kResourceTypePng[] = "PNG";
inline constexpr char kResourceTypeBitmap[] = "BITMAP";

// One row of the embedded table. A BITMAP row holds a packed device-independent bitmap (info
// header, colour table, bits); a PNG row holds the PNG file.
struct ResourceRecord {
  const char* type;
  uint16_t id;
  const unsigned char* data;
  uint32_t size;
};

// The handle under which the table is found: the load address of the module that holds it
// (the same value the module records as its own instance handle).
void* EmbeddedResourceModule();

// Looks up (type, low 16 bits of id) in `module`. Only the module that holds the table has
// resources; any other handle, a null type or an id whose low 16 bits are 0 finds nothing.
const ResourceRecord* FindResource(const void* module, uint32_t id, const char* type);

// Size in bytes of a found resource; 0 for null.
uint32_t SizeofResource(const void* module, const ResourceRecord* resource);

// "Loads" a found resource: the data already live in the module, so this hands back the
// record itself (null for null or a foreign module).
const ResourceRecord* LoadResource(const void* module, const ResourceRecord* resource);

// First byte of a loaded resource; null for null. The bytes stay valid while the module is
// loaded and must not be written.
const void* LockResource(const ResourceRecord* loaded);

// The whole table, for tests and tools.
const ResourceRecord* EmbeddedResources(size_t* count);

namespace detail {
extern const ResourceRecord kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;
}  // namespace detail

}  // namespace qfx::resources
