// Moving a TagSet to and from an extra-data object (IExtraData).
#pragma once
#include <orvi/Media.h>

#include "tags/TagSet.h"

namespace orvi::tags {

// A new extra-data object filled from tags, as its IUnknown (the caller owns the
// reference); null when the object cannot be made.
IUnknown* CreateExtraDataFrom(const TagSet& tags);

// Replaces tags with the content of source. False, with tags unchanged, when source is
// null or does not answer IExtraData. The object's own results are not examined.
bool ReadExtraDataInto(IUnknown* source, TagSet& tags);

}  // namespace orvi::tags
