// Classic resource files come from whatever conduit was dropped into a
// conduit folder; neither the map nor the conduit information in it may
// take the host down.
#include "ConduitInformation.h"
#include "KxResourceFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto file = KxResourceFile::parse(bytes)) {
        for (const auto &resource : file->resources())
            (void)ConduitInformation::fromConduitInformationResource(resource.data);
    }
    (void)ConduitInformation::fromConduitInformationResource(bytes);
    return 0;
}
