/*
 * Checks which install folders CInstallDirGuard::Problem refuses for a given user id, and how
 * CInstallDirGuard::Text words the refusal. When run as root, initTestCase builds one tree of
 * folders, links and a file with chosen owners and modes, and problem() looks up each row's path
 * in it without changing it. The text() rows are plain strings, so they also run without root.
 * Both tests switch the global language and must set it back to 0 before a check can end the
 * function.
 */
#include "i18n/Language.h"
#include "installer/unix/InstallDirGuard.h"

#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

// Which install folders root may work in: none that another local user could point elsewhere.
class tst_InstallDirGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void problem_data();
    void problem();
    void text_data();
    void text();

private:
    // Parent of every fixture; QTemporaryDir deletes the tree when the test object goes.
    QTemporaryDir base;
    // Stays false without root, since only root can give entries away; problem() then skips its
    // rows.
    bool fixtures = false;
};

namespace {

// Serves as user id and group id alike. The /team folders in initTestCase repeat the number as
// their group, so the two must change together.
const uid_t Stranger = 65534;

// The explicit chmod is needed because mkpath creates folders with a mode cut by the umask. It
// reaches only the last folder of the path: parents made on the way keep the default mode and stay
// the caller's, even with stranger set.
bool MakeDir(const QString &path, mode_t mode, bool stranger = false)
{
    const QByteArray p = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(p.constData(), mode) == 0 &&
           (!stranger || ::lchown(p.constData(), Stranger, Stranger) == 0);
}

// lchown changes the link itself. A plain chown would follow it and give the target, such as /own,
// to the stranger, which would spoil the rows that expect /own to be root's.
bool MakeLink(const QString &target, const QString &path, bool stranger)
{
    return QFile::link(target, path) &&
           (!stranger || ::lchown(QFile::encodeName(path).constData(), Stranger, Stranger) == 0);
}

} // namespace

void tst_InstallDirGuard::initTestCase()
{
    // Comes before the root check because text() needs the tables in a run without root too.
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    if (::geteuid() != 0)
        return;
    // Can be set before the tree is complete: a QVERIFY that fails in initTestCase keeps QtTest
    // from running the test functions at all.
    fixtures = true;
    QVERIFY(base.isValid());
    const QString b = base.path();
    QVERIFY(MakeDir(b + QStringLiteral("/own/sub"), 0755));
    QVERIFY(MakeDir(b + QStringLiteral("/shared"), 01777));
    QVERIFY(MakeDir(b + QStringLiteral("/shared/theirs"), 0755, true));
    QVERIFY(MakeDir(b + QStringLiteral("/shared/mine"), 0755));
    QVERIFY(MakeLink(b + QStringLiteral("/own"), b + QStringLiteral("/shared/planted"), true));
    QVERIFY(MakeLink(b + QStringLiteral("/own"), b + QStringLiteral("/shared/placed"), false));
    QVERIFY(MakeLink(b + QStringLiteral("/shared/theirs"), b + QStringLiteral("/own/totheirs"), false));
    QVERIFY(MakeDir(b + QStringLiteral("/wide/x"), 0755));
    // MakeDir set the mode of x only, so /wide needs its own chmod. Without the sticky bit, 0777
    // lets any user rename x although x is root's.
    QVERIFY(::chmod(QFile::encodeName(b + QStringLiteral("/wide")).constData(), 0777) == 0);
    QVERIFY(TestEnvironment::WriteFile(b + QStringLiteral("/own/file"), "x"));
    // Group-writable: nogroup is the stranger's own group; root's group and a group nobody
    // has hold no one else.
    for (const auto &[name, gid, mode] :
         {std::make_tuple("/team", 65534u, 02775u), std::make_tuple("/teamsticky", 65534u, 03775u),
          std::make_tuple("/rootgroup", 0u, 0775u), std::make_tuple("/emptygroup", 54321u, 0775u)}) {
        const QString path = b + QLatin1String(name);
        // x is made while its parent has no setgid bit yet. Made after the chmod to 02775, it
        // would take over the parent's group on Linux, and the row would no longer be about the
        // parent alone.
        QVERIFY(MakeDir(path + QStringLiteral("/x"), 0755));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 0, gid) == 0);
        // 02775 is setgid plus group write; 03775 adds the sticky bit (01000), under which group
        // members cannot rename entries that others own.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
    }
}

void tst_InstallDirGuard::problem_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("problem"); // a part of the reason; empty: safe

    QTest::newRow("root's folders, the last one still to be made") << "/own/sub/new"
                                                                   << "";
    QTest::newRow("an existing folder of root's") << "/own/sub"
                                                  << "";
    QTest::newRow("own folder in a shared sticky folder") << "/shared/mine/Lumi"
                                                          << "";
    QTest::newRow("not there yet in a shared sticky folder") << "/shared/Lumi"
                                                             << "";
    // Differs from the planted link only in who owns the link: both lie in /shared and lead to
    // /own.
    QTest::newRow("own link in a shared folder") << "/shared/placed/sub"
                                                 << "";
    QTest::newRow("link planted by another user") << "/shared/planted"
                                                  << "belongs to another user";
    QTest::newRow("below a link planted by another user") << "/shared/planted/sub"
                                                          << "belongs to another user";
    // problem() checks this path a second time for the stranger's own id and then expects no
    // objection.
    QTest::newRow("folder of another user") << "/shared/theirs/Lumi"
                                            << "belongs to another user";
    // The link and the folder it lies in are root's, so the reason can only come from following it
    // to /shared/theirs.
    QTest::newRow("own link into another user's folder") << "/own/totheirs/Lumi"
                                                         << "belongs to another user";
    QTest::newRow("in a folder anyone may rename entries in") << "/wide/x"
                                                              << "other users may rename";
    QTest::newRow("a folder anyone may change") << "/wide"
                                                << "may be changed by other users";
    // Two levels are missing, so the verdict rests on /wide, the nearest folder that exists.
    // /shared/Lumi passes in the same position because /shared is sticky.
    QTest::newRow("to be made in a folder anyone may put entries in") << "/wide/new/Lumi"
                                                                      << "would be made in a folder";
    QTest::newRow("in a folder another user's group may write") << "/team/x"
                                                                << "other users may rename";
    QTest::newRow("to be made in a folder another user's group may write") << "/team/Lumi"
                                                                           << "would be made in a folder";
    QTest::newRow("group-writable with the sticky bit") << "/teamsticky/x"
                                                        << "";
    QTest::newRow("writable by root's group") << "/rootgroup/x"
                                              << "";
    QTest::newRow("writable by a group nobody else is in") << "/emptygroup/x"
                                                           << "";
    QTest::newRow("a file in the way") << "/own/file/Lumi"
                                       << "is not a folder";
    // Resolves to /own/sub, which is accepted above.
    QTest::newRow("doubled slashes and dots") << "//own/./sub/../sub"
                                              << "";
}

void tst_InstallDirGuard::problem()
{
    QFETCH(QString, dir);
    QFETCH(QString, problem);
    if (!fixtures)
        QSKIP("needs root to give entries to another user");
    const QString found = CInstallDirGuard::Problem(base.path() + dir, 0);
    // Empty needs a branch of its own: contains() is true for an empty string, so a refusal would
    // pass unnoticed.
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
    // Every reason reaches the window in the wizard's language, and the error line in English.
    if (!found.isEmpty()) {
        SetLanguage(2);
        const QString shown = CInstallDirGuard::Text(base.path() + dir, found);
        const QString line = CInstallDirGuard::Text(base.path() + dir, found, Reader::Script);
        // Reset before the checks, since a failing QVERIFY2 returns at once and would leave German
        // set for the rows that follow.
        SetLanguage(0);
        QVERIFY2(shown.startsWith(QStringLiteral("Der Installationsordner ")) && !shown.contains(found),
                 qPrintable(shown));
        QCOMPARE(line, QStringLiteral("The installation folder %1 cannot be used safely: %2. Choose another folder.")
                           .arg(base.path() + dir, found));
    }
    // Does not depend on the row: a path without a leading slash must always give a reason.
    QVERIFY(!CInstallDirGuard::Problem(QStringLiteral("relative/dir"), 0).isEmpty());
    // The stranger may use what is theirs.
    if (dir == QLatin1String("/shared/theirs/Lumi"))
        QVERIFY(CInstallDirGuard::Problem(base.path() + dir, Stranger).isEmpty());
}

void tst_InstallDirGuard::text_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("text");
    QTest::newRow("German, a part of the path named")
        << 2 << "/srv/Lumi"
        << "/srv belongs to another user"
        << "Der Installationsordner /srv/Lumi kann nicht sicher verwendet werden: /srv gehört einem anderen "
           "Benutzer. Wählen Sie einen anderen Ordner.";
    // This reason names no path, so the whole of it is translated; in the row above, /srv has to
    // survive unchanged.
    QTest::newRow("Chinese, no part named") << 11 << "Lumi"
                                            << "it is not an absolute path"
                                            << "无法安全地使用安装文件夹 Lumi：这不是绝对路径。请选择其他文件夹。";
    // A name may hold any words: only the reason's own words around it count, and nothing in
    // the names is taken for a placeholder.
    QTest::newRow("a name that reads like another reason")
        << 2 << "/x belongs to another user/Lumi"
        << "/x belongs to another user is not a folder"
        << "Der Installationsordner /x belongs to another user/Lumi kann nicht sicher verwendet werden: /x belongs "
           "to another user ist kein Ordner. Wählen Sie einen anderen Ordner.";
    // Both names must come out exactly as given, although %1 and %2 are also what QString::arg
    // replaces.
    QTest::newRow("placeholders in the names") << 9 << "/%2/%1"
                                               << "/%2 may be changed by other users"
                                               << "Папку установки /%2/%1 нельзя безопасно использовать: /%2 могут "
                                                  "изменять другие пользователи. Выберите другую папку.";
    // A reason the table does not know yet is shown as it is, in the translated sentence.
    QTest::newRow("a reason without a row")
        << 2 << "/srv/Lumi"
        << "/srv is on a network share"
        << "Der Installationsordner /srv/Lumi kann nicht sicher verwendet werden: /srv is on a network share. "
           "Wählen Sie einen anderen Ordner.";
    QTest::newRow("English") << 0 << "/srv/Lumi"
                             << "/srv/Lumi is not a folder"
                             << "The installation folder /srv/Lumi cannot be used safely: /srv/Lumi is not a folder. "
                                "Choose another folder.";
}

void tst_InstallDirGuard::text()
{
    QFETCH(int, language);
    QFETCH(QString, dir);
    QFETCH(QString, problem);
    QFETCH(QString, text);
    // Text follows this setting by default, while Reader::Script must give English whatever it is.
    SetLanguage(language);
    const QString shown = CInstallDirGuard::Text(dir, problem);
    const QString line = CInstallDirGuard::Text(dir, problem, Reader::Script);
    SetLanguage(0);
    QCOMPARE(shown, text);
    // The two-argument arg() fills both places in one pass. Chained calls would break on the
    // directory /%2/%1: the second call would replace the %1 inside the name just inserted.
    QCOMPARE(line, QStringLiteral("The installation folder %1 cannot be used safely: %2. Choose another folder.")
                       .arg(dir, problem));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_InstallDirGuard)
#include "tst_installdirguard.moc"
