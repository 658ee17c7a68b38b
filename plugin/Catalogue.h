// The library's own catalogue, for lookups from inside the library. Every
// plug-in of a host exports GetFileFormats under the same name, so a call
// through the exported name could reach another plug-in's records.
#pragma once

#include "QoraMacOS.h"
#include "support/Visibility.h"

// The records GetFileFormats returns, ending with a record of fourCC 0.
QORA_HIDDEN const FileFormat* OwnFileFormats();
