// An empty resource table: the fuzz targets feed the decoders directly.
#include "resources/resources.h"

namespace qfx::resources::detail {
extern const ResourceRecord kEmbeddedResources[] = {{nullptr, 0, nullptr, 0u}};
extern const size_t kEmbeddedResourceCount = 0;
}  // namespace qfx::resources::detail
