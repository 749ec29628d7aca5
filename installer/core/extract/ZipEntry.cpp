/*
 * Judges a symbolic link's target from its text alone, without touching the disk, and shortens
 * targets for the log.
 */
#include "installer/core/extract/ZipEntry.h"

namespace {

bool Refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

bool ZipEntry::LinkStaysInside(const QStringList &parts, const QByteArray &target, QString *why)
{
    if (target.isEmpty())
        return Refuse(why, QStringLiteral("its target is empty"));
    if (target.startsWith('/'))
        return Refuse(why, QStringLiteral("its target is absolute"));
    if (target.contains('\0'))
        return Refuse(why, QStringLiteral("its target holds a zero byte"));
    // For a link at a/b/link the depth is 2: "../../x" is accepted, a third ".." is refused. Named
    // components add no depth, since no ".." may follow them.
    int depth = parts.size() - 1; // the link's own folder
    bool named = false;
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (named)
                return Refuse(why, QStringLiteral("its target goes up after a named component"));
            if (depth == 0)
                return Refuse(why, QStringLiteral("its target leads above the folder"));
            --depth;
        } else {
            named = true;
        }
    }
    return true;
}

QString ZipEntry::ShownTarget(const QByteArray &target, quint64 size)
{
    constexpr int Shown = 120;
    const QString text = QString::fromUtf8(target.left(Shown));
    // A target read only in part is marked as cut even when short: 256 bytes read of 5000 show as
    // the first 120 and "... (5000 bytes)".
    if (size <= quint64(Shown) && quint64(target.size()) == size)
        return text;
    return QStringLiteral("%1... (%2 bytes)").arg(text).arg(size);
}
