#include "platform/linux/unitregistry.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Far more than any real unit file; a larger file is read only this far.
constexpr qsizetype kMaxUnitFileBytes = 4 * 1024 * 1024;
const QByteArray kSuffix = QByteArrayLiteral(".service");

bool registryNameLess(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

QByteArrayView trimmed(QByteArrayView v)
{
    // Whitespace as systemd strips it, CR of a CR LF line included.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!v.isEmpty() && space(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && space(v.back()))
        v.chop(1);
    return v;
}

}  // namespace

QStringList defaultUnitDirs()
{
    return {QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system"),
            QStringLiteral("/usr/lib/systemd/system"), QStringLiteral("/lib/systemd/system")};
}

bool isValidServiceFileName(QByteArrayView file)
{
    // As systemd counts: the whole name, suffix included, below 256 bytes.
    if (file.size() <= kSuffix.size() || file.size() > 255 || !file.endsWith(kSuffix))
        return false;
    const QByteArrayView name = file.chopped(kSuffix.size());
    if (name.front() == '@')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != '\0' && std::strchr(":-_.\\@", c) != nullptr);
    });
}

namespace {

QByteArray canonicalPath(const QByteArray& path)
{
    char* real = realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    const QByteArray canonical(real);
    free(real);
    return canonical;
}

// The unit that the link `file` in a unit folder is another name of; empty when it is none: a
// file, a link out of the unit folders (a linked unit, a masked one), a dangling link, a link of
// the same name, or an instance linked to its own template (the instance is a unit of its own).
QByteArray aliasTarget(const QByteArray& path, QByteArrayView file, const QSet<QByteArray>& unitDirs)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return QByteArray();
    const QByteArray target = canonicalPath(path);
    const qsizetype slash = target.lastIndexOf('/');
    if (slash < 0 || !unitDirs.contains(target.left(qMax<qsizetype>(slash, 1))))
        return QByteArray();
    const QByteArray targetFile = target.mid(slash + 1);
    if (targetFile == file)
        return QByteArray();
    const qsizetype at = file.indexOf('@');
    if (at > 0 && targetFile.size() == at + 1 + kSuffix.size() && targetFile.startsWith(file.first(at + 1))
        && targetFile.endsWith(kSuffix))
        return QByteArray();
    return targetFile;
}

}  // namespace

std::vector<UnitFileEntry> findUnitFiles(const QStringList& dirs)
{
    std::vector<UnitFileEntry> out;
    QSet<QByteArray> seenDirs;
    QList<QByteArray> readDirs;
    for (const QString& dir : dirs) {
        const QByteArray d = QFile::encodeName(dir);
        const QByteArray canonical = canonicalPath(d);
        // A folder reached twice (a merged /usr) counts once.
        if (canonical.isEmpty() || seenDirs.contains(canonical))
            continue;
        seenDirs.insert(canonical);
        readDirs.append(d);
    }

    QSet<QString> seenNames;
    for (const QByteArray& d : std::as_const(readDirs)) {
        DIR* dp = opendir(d.constData());
        if (!dp)
            continue;
        while (const dirent* e = readdir(dp)) {
            const QByteArray file(e->d_name);
            // A name that systemd refuses is no unit.
            if (!isValidServiceFileName(file))
                continue;
            const QByteArray path = d + '/' + file;
            if (e->d_type == DT_DIR)
                continue;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                // A link may lead to a folder; a dangling one is a unit that cannot be read.
                struct stat st {};
                if (stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                    continue;
                // Another name of a unit in these folders: the unit is listed under its own.
                if (!aliasTarget(path, file, seenDirs).isEmpty())
                    continue;
            }
            const QString name = QString::fromLatin1(file.chopped(kSuffix.size()));
            if (seenNames.contains(name))
                continue;
            seenNames.insert(name);
            out.push_back({name, path});
        }
        closedir(dp);
    }
    std::sort(out.begin(), out.end(), [](const UnitFileEntry& a, const UnitFileEntry& b) {
        return registryNameLess(a.name, b.name);
    });
    return out;
}

UnitFileInfo parseUnitFile(QByteArrayView text)
{
    UnitFileInfo info;
    info.readable = true;
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);

    QByteArrayView section;
    std::optional<QByteArray> user;
    QByteArray description;
    auto assign = [&](QByteArrayView line) {
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.sliced(1, line.size() - 2);
            return;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            return;
        const QByteArrayView key = trimmed(line.first(eq));
        const QByteArrayView val = trimmed(line.sliced(eq + 1));
        if (section == "Unit" && key == "Description") {
            description = val.toByteArray();
        } else if (section == "Service" && key == "User") {
            // An empty assignment resets the key to its default.
            if (val.isEmpty())
                user.reset();
            else
                user = val.toByteArray();
        }
    };

    QByteArray pending;  // a line continued with a backslash
    bool continuing = false;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = trimmed(text.sliced(pos, end - pos));
        pos = end + 1;
        // Comment lines are skipped also in the middle of a continued line.
        if (line.startsWith('#') || line.startsWith(';') || (line.isEmpty() && !continuing))
            continue;
        if (line.endsWith('\\')) {
            pending += line.chopped(1);
            pending += ' ';
            continuing = true;
        } else if (continuing) {
            pending += line;
            assign(pending);
            pending.clear();
            continuing = false;
        } else {
            assign(line);
        }
    }
    if (continuing)
        assign(trimmed(pending));

    info.description = QString::fromUtf8(description);
    if (user)
        info.user = QString::fromUtf8(*user);
    return info;
}

UnitFileInfo readUnitFile(const QByteArray& path)
{
    // The name is looked at first, without opening what it names: a FIFO (whose open would let
    // a writer waiting on it go) or a device is never opened. Links are followed, since aliases,
    // linked units and masks are links.
    UnitFileInfo info;
    struct stat named {};
    if (::stat(path.constData(), &named) != 0)
        return info;
    if (S_ISCHR(named.st_mode) && major(named.st_rdev) == 1 && minor(named.st_rdev) == 3) {
        info.readable = true;  // /dev/null: masked
        info.masked = true;
        return info;
    }
    if (!S_ISREG(named.st_mode))
        return info;
    // Non-blocking all the same: something else may have taken the name since.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return info;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        ::close(fd);
        return info;
    }
    QByteArray data;
    data.resize(qMin<qsizetype>(qsizetype(st.st_size), kMaxUnitFileBytes));
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return info;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    data.truncate(got);
    if (data.isEmpty()) {
        info.readable = true;  // an empty unit file is masked too
        info.masked = true;
        return info;
    }
    return parseUnitFile(data);
}

std::vector<RegValue> unitValues(const QString& name, const UnitFileInfo& info)
{
    std::vector<RegValue> out;
    if (!info.readable)
        return out;
    if (!info.description.isEmpty())
        out.push_back({QStringLiteral("Description"), REG_SZ, info.description.toUtf8()});
    // A template is no service of its own; a masked unit cannot run.
    if (!info.masked && !name.endsWith(QLatin1Char('@'))) {
        const QString account = info.user.value_or(QString());
        out.push_back({QStringLiteral("ObjectName"), REG_SZ,
                       (account.isEmpty() ? QStringLiteral("LocalSystem") : account).toUtf8()});
    }
    return out;
}

// ---- the registry ---------------------------------------------------------------------------

struct UnitRegistry::Snapshot {
    std::vector<UnitFileEntry> units;
    QStringList names;
    QHash<QString, int> exact;
    QHash<QString, int> folded;  // the first in name order
    QHash<int, std::vector<RegValue>> values;

    int find(const QString& name) const
    {
        if (auto it = exact.constFind(name); it != exact.cend())
            return *it;
        return folded.value(name.toCaseFolded(), -1);
    }
};

struct UnitRegistry::Place {
    enum Kind { Other, Root, System, ControlSet, Services, Unit } kind = Other;
    QString unit;  // the service's name, for Unit
    bool inTree() const { return kind >= System; }
};

UnitRegistry::UnitRegistry(std::unique_ptr<Registry> inner, QStringList unitDirs,
                           std::function<bool()> isAdmin)
    : m_inner(std::move(inner)), m_dirs(std::move(unitDirs)), m_isAdmin(std::move(isAdmin))
{
}

UnitRegistry::~UnitRegistry() = default;

UnitRegistry::Place UnitRegistry::locate(RegRoot root, const QString& path) const
{
    Place place;
    if (root != RegRoot::HKLM)
        return place;
    static const QString parts[3] = {QStringLiteral("System"), QStringLiteral("CurrentControlSet"),
                                     QStringLiteral("Services")};
    static const Place::Kind kinds[3] = {Place::System, Place::ControlSet, Place::Services};
    qsizetype pos = 0;
    const qsizetype len = path.size();
    auto skipSeparators = [&] {
        while (pos < len && isSeparator(path.at(pos)))
            ++pos;
    };
    skipSeparators();
    if (pos == len) {
        place.kind = Place::Root;
        return place;
    }
    for (int k = 0; k < 3; ++k) {
        qsizetype end = pos;
        while (end < len && !isSeparator(path.at(end)))
            ++end;
        if (QStringView(path).sliced(pos, end - pos).compare(parts[k], Qt::CaseInsensitive) != 0)
            return place;
        pos = end;
        // One separator, and no more, comes before a service's name: the name itself may
        // begin or end with a backslash (systemd escapes with them).
        if (k < 2)
            skipSeparators();
        else if (pos < len)
            ++pos;
        if (pos == len) {
            place.kind = kinds[k];
            return place;
        }
    }
    // A service key has no sub keys, so all that follows is the service's name, whole.
    place.kind = Place::Unit;
    place.unit = path.sliced(pos);
    return place;
}

UnitRegistry::Snapshot& UnitRegistry::snapshot()
{
    if (m_snapshot && m_batchDepth > 0)
        return *m_snapshot;
    m_snapshot = std::make_unique<Snapshot>();
    Snapshot& s = *m_snapshot;
    s.units = findUnitFiles(m_dirs);
    s.names.reserve(qsizetype(s.units.size()));
    for (int i = 0; i < int(s.units.size()); ++i) {
        const QString& name = s.units[size_t(i)].name;
        s.names.append(name);
        s.exact.insert(name, i);
        const QString folded = name.toCaseFolded();
        if (!s.folded.contains(folded))
            s.folded.insert(folded, i);
    }
    return s;
}

std::vector<RegValue> UnitRegistry::unitValuesAt(Snapshot& s, int index)
{
    auto it = s.values.find(index);
    if (it == s.values.end()) {
        const UnitFileEntry& e = s.units[size_t(index)];
        it = s.values.insert(index, unitValues(e.name, readUnitFile(e.path)));
    }
    return *it;
}

QStringList UnitRegistry::withVirtualKey(RegRoot root, const QString& path, const QString& child)
{
    QStringList keys = m_inner->subKeys(root, path);
    const bool present = std::any_of(keys.cbegin(), keys.cend(), [&](const QString& k) {
        return k.compare(child, Qt::CaseInsensitive) == 0;
    });
    if (!present) {
        keys.append(child);
        std::sort(keys.begin(), keys.end(), registryNameLess);
    }
    return keys;
}

bool UnitRegistry::keyExists(RegRoot root, const QString& path)
{
    const Place p = locate(root, path);
    if (!p.inTree())
        return m_inner->keyExists(root, path);
    if (p.kind != Place::Unit)
        return true;
    return snapshot().find(p.unit) >= 0;
}

bool UnitRegistry::fullAccess(RegRoot root, const QString& path)
{
    const Place p = locate(root, path);
    if (!p.inTree())
        return m_inner->fullAccess(root, path);
    return m_isAdmin() && keyExists(root, path);
}

bool UnitRegistry::createKey(RegRoot root, const QString& path)
{
    const Place p = locate(root, path);
    if (!p.inTree())
        return m_inner->createKey(root, path);
    // Nothing can be created here; opening what exists is an administrator's right.
    return fullAccess(root, path);
}

bool UnitRegistry::deleteKey(RegRoot root, const QString& path)
{
    return locate(root, path).inTree() ? false : m_inner->deleteKey(root, path);
}

bool UnitRegistry::setValue(RegRoot root, const QString& path, const QString& name, int type,
                            const QByteArray& data)
{
    return locate(root, path).inTree() ? false : m_inner->setValue(root, path, name, type, data);
}

bool UnitRegistry::deleteValue(RegRoot root, const QString& path, const QString& name)
{
    return locate(root, path).inTree() ? false : m_inner->deleteValue(root, path, name);
}

std::vector<RegValue> UnitRegistry::values(RegRoot root, const QString& path)
{
    const Place p = locate(root, path);
    if (!p.inTree())
        return m_inner->values(root, path);
    if (p.kind != Place::Unit)
        return {};
    Snapshot& s = snapshot();
    const int i = s.find(p.unit);
    return i < 0 ? std::vector<RegValue>{} : unitValuesAt(s, i);
}

std::optional<RegValue> UnitRegistry::value(RegRoot root, const QString& path, const QString& name)
{
    const Place p = locate(root, path);
    if (!p.inTree())
        return m_inner->value(root, path, name);
    for (RegValue& v : values(root, path)) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return std::move(v);
    }
    return std::nullopt;
}

QStringList UnitRegistry::subKeys(RegRoot root, const QString& path)
{
    switch (locate(root, path).kind) {
    case Place::Other: return m_inner->subKeys(root, path);
    case Place::Root: return withVirtualKey(root, path, QStringLiteral("System"));
    case Place::System: return withVirtualKey(root, path, QStringLiteral("CurrentControlSet"));
    case Place::ControlSet: return withVirtualKey(root, path, QStringLiteral("Services"));
    case Place::Services: return snapshot().names;
    case Place::Unit: return {};
    }
    return {};
}

void UnitRegistry::beginReadBatch()
{
    ++m_batchDepth;
    m_inner->beginReadBatch();
}

void UnitRegistry::endReadBatch()
{
    m_inner->endReadBatch();
    if (m_batchDepth > 0 && --m_batchDepth == 0)
        m_snapshot.reset();
}

}  // namespace platform
