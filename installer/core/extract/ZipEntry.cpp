#include "installer/core/extract/ZipEntry.h"

bool ZipEntry::LinkStaysInside(const QStringList &parts, const QByteArray &target)
{
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0'))
        return false;
    int depth = parts.size() - 1; // the link's own folder
    bool named = false;
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (named || depth == 0)
                return false;
            --depth;
        } else {
            named = true;
        }
    }
    return true;
}
