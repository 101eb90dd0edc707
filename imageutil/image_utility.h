// The QFXImageUtility image library for its callers: the containers and every family of
// operations on them. The filters are methods only, so image_base.h declares them; files inside
// the library include the family header they need instead of this one.
#pragma once

#include "imageutil/draw.h"           // compositing and drawing
#include "imageutil/image_base.h"     // containers, and every method
#include "imageutil/image_scaler.h"   // resizing
#include "imageutil/pixel_convert.h"  // conversion
