#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class DataFolder;

// The parts of an update that need no network: finding an update already on
// disk, the marker files beside the packages, the download entries and where
// they land, the installer's command line and its unpacking.
namespace updatesteps
{

// A complete update found in the updates folder: a package file
// "Vl2_<build>-<target>.vlbz2" (its name) or a folder "<build>/<target>/"
// whose status marker says "COMPLETE" (its path, ending in "/").
struct LocalUpdate
{
    quint32 targetBuild = 0;
    QString location; // empty when nothing was found
};

// The leading decimal digits of `text` as a number, as a stream reads it;
// 0 when there are none or they do not fit 32 bits.
quint32 leadingNumber(const QString& text);

// Looks for the newest complete update from `build` in `updatesPath` (ends in
// "/", below the data folder): package files first, then update folders with
// a higher target. Links are neither packages nor folders, and no link on the
// way is followed.
LocalUpdate findLocalUpdate(DataFolder& rData, const QString& updatesPath, quint32 build);

// "<updatesPath><build>/<target>/": the folder of one update.
QString updateFolder(const QString& updatesPath, quint32 build, quint32 target);

// Writes a marker file below the data folder as the launcher's text files are
// written: one byte per character, no byte-order mark, each line end as
// CR LF; whole, under a new name renamed over the old one (a link there is
// replaced, never written through). False when the file cannot be written;
// the data folder then says why.
bool writeMarkerFile(DataFolder& rData, const QString& path, const QString& text);

// Makes `path` and the folders above it that are missing. False when one
// cannot be made, with the system's reason ("Read-only file system").
bool makeFolders(const QString& path, QString& reason);

// The first whitespace-delimited word of a marker file; empty when it cannot
// be read (a link is not).
QString readMarkerWord(DataFolder& rData, const QString& path);

// Whether a line of an action list names a mod-mode program.
bool isModModeEntry(const QString& line);

// The action list as the ".action" file holds it: the service's UTF-8 text
// split into lines (a line may also end in CR LF), each followed by a line
// end; with `modModeInstalled` false a mod-mode line becomes an empty line. A
// text that ends with a line end gives one more empty line.
QString actionFileText(const QByteArray& actionList, bool modModeInstalled);

// Writes an ".action" file as a marker file is written, but in UTF-8 (an
// ASCII list is byte for byte what a marker file would hold).
bool writeActionFile(DataFolder& rData, const QString& path, const QString& text);

// Reads the download entries of an ".action" file (UTF-8) into `entries`:
// every line that starts with "file://", without it, followed by ".vlbz2";
// mod-mode lines are skipped when the mod mode is not installed. False, with
// `entries` empty, when a line is longer than 2047 characters: a list that
// cannot be read whole is not used at all. A file that cannot be opened
// lists nothing.
bool readActionFile(DataFolder& rData, const QString& path, bool modModeInstalled, QStringList& entries);

// One download entry split as the download stores it: the directory part up
// to and including the last separator and the name part, both with "/"
// separators.
struct EntryParts
{
    QString directory;
    QString name;
};
EntryParts splitEntry(const QString& entry);

// The installer's command line: mode, core_path, data_path, origin and
// destination builds, and " monolithic" for a package file. The two paths are
// always quoted, and escaped so that the line splits (Windows rules, as
// platform::splitCommandLine) into exactly "core_path=<path>" and
// "data_path=<path>", whatever quotes or trailing backslashes they hold.
QString installerCommandLine(const QString& mode, const QString& corePath, const QString& dataPath,
                             quint32 originBuild, quint32 destinationBuild, bool monolithic);

// Whether an update's location is a web address (case-sensitive scheme), to
// download from; anything else is on disk.
bool isWebLocation(const QString& location);

// Whether a location found on disk is a complete update folder: it ends in a
// separator and is no address.
bool isFolderLocation(const QString& location);

// Whether the update's files came over plain, unverified HTTP.
bool isPlainHttp(const QString& location);

// The port of a package download: the service's when it gives one, else the
// scheme's own (443 for "https://", 80 otherwise).
int downloadPort(const QString& location, quint16 port);

// Unpacks the installer's bzip2 package `source` into the program `target`,
// both below the data folder: every stream of it, one after the other, as
// parallel compressors write them, and never more than `limit` bytes. The
// program is written under a new name beside `target` with its execute bits
// (for whoever may read it), and takes the name only when the data was whole
// and everything was written; `sha256` is then the digest of what was
// written. `betweenBlocks` runs after each block. False, with `target`
// untouched and `why` saying why: unreadable or corrupt input, a stream cut
// short, bytes after a stream that are no stream, more than `limit` bytes, a
// write that failed, a link on the way.
bool unpackInstaller(DataFolder& rData, const QString& source, const QString& target, qint64 limit,
                     const std::function<void()>& betweenBlocks, QByteArray& sha256, QString& why);

} // namespace updatesteps
