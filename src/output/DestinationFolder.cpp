/*
 * Implements the chosen-folder checks. useStored resolves the stored path to a canonical existing
 * folder, tests it against trash locations and the environment's write check, and passes those
 * facts with the policy to decide, whose first matching row picks the target and the warning.
 * store and forget only change the settings key; store checks just that the path is an absolute,
 * existing folder. When the target is the default folder, that folder is created before it is
 * returned.
 */
#include "output/DestinationFolder.h"

#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "output/OutputTexts.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Matches ".Trash-" followed by one or more ASCII digits only: ".Trash-1000" counts, while
// ".Trash-" alone and ".Trash-1a" do not.
bool isOtherVolumeTrash(const QString &component)
{
    static const QString prefix = QStringLiteral(".Trash-");
    if (!component.startsWith(prefix) || component.size() == prefix.size())
        return false;
    for (qsizetype i = prefix.size(); i < component.size(); ++i) {
        if (component.at(i) < QLatin1Char('0') || component.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A whole-component containment test. With folder "/a/b", both "/a/b" and "/a/b/c" are inside, but
// "/a/bc" is not, because a slash is appended before the prefix test. An empty folder contains
// nothing, so an unknown trash home never matches every path.
bool isInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path == folder || path.startsWith(base);
}

} // namespace

DestinationFolder::Decision DestinationFolder::decide(bool stored, bool resolves, bool inTrash, bool accessible,
                                                     Policy policy, const Warnings &warnings)
{
    // In every failing row, backups fall back to the default folder and the mirror writes nothing.
    const Target fallback = policy == Policy::Backup ? Target::Default : Target::Nothing;
    if (resolves && inTrash)
        return {fallback, false, warnings.inTrash};
    if (resolves && accessible)
        return {Target::Chosen, false, QString()};
    if (resolves)
        return {fallback, false, warnings.noAccess};
    if (stored)
        return {fallback, false, warnings.unresolved};
    // Nothing stored: the mirror sets keepWarning, so a warning shown earlier stays; backups clear
    // it and use the default.
    if (policy == Policy::Mirror)
        return {Target::Nothing, true, QString()};
    return {Target::Default, false, QString()};
}

bool DestinationFolder::isInTrash(const QString &path, const QString &trashHome)
{
    // Both sides are cleaned first, so trailing slashes and ".." segments compare in their plain
    // form.
    const QString clean = QDir::cleanPath(path);
    if (isInside(clean, QDir::cleanPath(trashHome)))
        return true;
    // SkipEmptyParts drops the empty piece before the leading slash.
    const QStringList components = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (component == QLatin1String(".Trash") || component == QLatin1String(".Trashes")
            || isOtherVolumeTrash(component))
            return true;
    }
    return false;
}

QString DestinationFolder::displayPath(const QString &path, const QString &home)
{
    // An empty or root home would make every absolute path look inside it, so the path is returned
    // as is.
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return path;
    // The slash is kept by starting one unit early. For home "/home/u1" and path "/home/u1/Notes",
    // the prefix is 9 units long, mid(8) is "/Notes", and the result is "~/Notes".
    return QLatin1Char('~') + path.mid(prefix.size() - 1);
}

DestinationFolder::DestinationFolder(const QString &key, Policy policy, Warnings warnings,
                                     const OutputEnvironment &env)
    : m_key(key)
    , m_policy(policy)
    , m_warnings(std::move(warnings))
    , m_env(env)
{
}

bool DestinationFolder::hasStoredFolder() const
{
    return !storedPath().isEmpty();
}

QString DestinationFolder::storedPath() const
{
    return m_env.settings->string(m_key);
}

QString DestinationFolder::resolvePath(const QString &path)
{
    // Relative values are refused, so they never resolve against the process's working folder.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    const QFileInfo info(path);
    if (!info.isDir())
        return QString();
    // canonicalFilePath follows links and removes "." and "..", so the trash and access checks see
    // the real location.
    return info.canonicalFilePath();
}

bool DestinationFolder::store(const QString &path, QString *error)
{
    // The path is checked and stored in its cleaned form, while error texts quote it as given.
    const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    QString problem;
    if (clean.isEmpty() || !QDir::isAbsolutePath(clean) || !QFileInfo::exists(clean))
        problem = OutputTexts::folderMissing(path);
    else if (!QFileInfo(clean).isDir())
        problem = OutputTexts::notAFolder(path);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    // Only a passing path reaches the settings; a failed store leaves the earlier folder in place.
    m_env.settings->setValue(m_key, clean);
    return true;
}

void DestinationFolder::forget()
{
    m_env.settings->remove(m_key);
}

DestinationFolder::Use DestinationFolder::useStored(const QString &stored) const
{
    const QString folder = resolvePath(stored);
    const bool resolves = !folder.isEmpty();
    // Both the path as chosen and the real one: a link must not lead into a trash either.
    const bool inTrash = resolves && (isInTrash(folder, m_env.trashPath) || isInTrash(stored, m_env.trashPath));
    // Write access is asked only of a resolved folder outside any trash, so canWrite never
    // receives an empty path.
    const bool accessible = resolves && !inTrash && m_env.canWrite(folder);

    const Decision decision = decide(!stored.isEmpty(), resolves, inTrash, accessible, m_policy, m_warnings);
    std::optional<QString> warning;
    // With keepWarning set, the optional stays empty, which callers read as leaving the current
    // warning alone.
    if (!decision.keepWarning)
        warning = decision.warning;

    switch (decision.target) {
    case Target::Nothing:
        return {Target::Nothing, QString(), warning};
    case Target::Chosen:
        return {Target::Chosen, folder, warning};
    case Target::Default:
        // Only the default folder is ever created: it is ours, inside the data folder.
        if (!m_env.defaultBackupFolder.isEmpty())
            AppPaths::ensurePrivateDir(m_env.defaultBackupFolder);
        return {Target::Default, m_env.defaultBackupFolder, warning};
    }
    // Reached only for a value outside the three cases, which is answered as Nothing.
    return {Target::Nothing, QString(), warning};
}
