#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Foundation/FileDescriptor.h"

namespace zel {

// The conversions a typed read applies to whatever value is stored.
// Booleans: a number is true when it is not zero; a text is true when, after
// leading white space, an optional sign and leading zeros, it begins with
// "Y", "y", "T", "t" or a digit 1 to 9 ("YES", "true", "1").
// Integers: a real is cut toward zero (not a number gives 0, beyond the range
// the nearest limit); a text gives the integer it begins with, after leading
// white space (none gives 0, too large the nearest limit); a Boolean gives 1 or 0.
// Reals: a text gives the decimal number it begins with.
// Other types give false, 0 and 0.0.
bool boolFromValue(const PlistValue& value);
std::int64_t integerFromValue(const PlistValue& value);
double doubleFromValue(const PlistValue& value);
// Texts as they are; numbers and Booleans in their text form ("1", "7.5").
std::optional<std::string> stringFromValue(const PlistValue& value);

// A user-defaults store: a registration domain held in memory and never
// written, over the user's own values of one domain, kept in
// <folder>/<identifier>.plist as an XML property list (mode 0600).
//
// Several processes may use one file at once (a command-line tool writing
// while the application runs). Every change is written at once: under an
// advisory lock the file is read afresh, the change applied, and the whole
// file replaced atomically, so no writer loses another's keys. Reads notice
// when the file changed on disk and read it again. Bytes the store already
// holds (its own last write, or a file it read before) are never parsed
// again: a start parses a foreign file once. A file whose stamp is that of
// the store's own last write is taken for that write, however recent: every
// writer through this class replaces the file whole, which changes the stamp.
// Nor is a file read again while its stamp stays the one last read, unless
// it was read within one tick of the clock that stamps files after it was
// modified (a rewrite in place could then keep the stamp): a start however
// soon after another process's save reads the file once, a save under an
// unchanged stamp does not read it again.
//
// A file that is not a readable property list is logged and left alone
// until the next write, which keeps it beside the new file as
// <identifier>.plist.corrupt (or .corrupt-2, -3, ...). Only bytes that
// are unreadable as they stand are so judged: a file another program is
// still writing in place (a copy truncates it, then writes it a piece at a
// time) is read again once it has stood still a moment, and what is set
// aside is the very file that was read, never one written after it. Meanwhile the values
// last read from it (none when it never read) stay in use, and that next
// write saves them whole, so a file damaged under a running program costs no
// setting. A file removed under a running program (or its folder with it) is
// lost the same way: logged once, its values kept, the whole set written
// again by the next change. When another program writes a new file over one
// this store lost, it could not know the values held here: they stay for
// every key the new file lacks, and the whole set is saved at once. A file
// that never was is a first start: no values, nothing logged.
//
// A save writes the whole file to a temporary beside it and renames that
// over it; a save killed on the way leaves its temporary behind. The next
// start (unless a save holds the lock then) and every save remove such
// temporaries: files of this user under the name a save gives them, never
// a link or a file of another user by that name.
//
// Safe to use from any thread.
class UserDefaults {
public:
    // Receives what went wrong with the file. Called with the store's lock
    // held: it must not use the store.
    using ErrorSink = std::function<void(std::string_view message)>;

    // Throws std::invalid_argument for an identifier that is not a plain file
    // name (see isValidIdentifier).
    UserDefaults(std::string identifier, std::filesystem::path folder, ErrorSink onError = logToSystem);
    // The domain under the user's configuration folder.
    explicit UserDefaults(std::string identifier, ErrorSink onError = logToSystem);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static std::filesystem::path userConfigFolder();
    // Not empty, at most 200 bytes, no "/" or NUL, not beginning with ".".
    static bool isValidIdentifier(std::string_view identifier);
    // The system log, and standard error when it is a terminal.
    static void logToSystem(std::string_view message);

    const std::string& identifier() const { return identifier_; }
    const std::filesystem::path& path() const { return path_; }

    // One bound holds for every file: whatever a save writes (this store's,
    // the settings tool's, and theirs in every earlier release) holds at
    // most propertyList::maxElements values and takes at most
    // propertyList::maxBytes as XML in the form that save wrote, and a start
    // takes every such file whole. Any other file (another writer's, the
    // binary form) and an import must in addition leave this much free, for
    // the keys the program stores itself after it; a file that does not is
    // set aside as damaged, an import refused.
    static constexpr std::size_t roomValues = propertyList::maxElements / 10;
    static constexpr std::size_t roomBytes = 1024 * 1024;

    // Adds to the registration domain; never touches the user's values.
    void registerDefaults(const PlistDictionary& values);

    // The user's value, else the registered one.
    std::optional<PlistValue> object(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // An array of texts only; any other value gives none.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

    // One change: the new value, or none to remove the key.
    using Change = std::pair<std::string, std::optional<PlistValue>>;

    // set() throws propertyList::Error for a value the file cannot hold (text
    // with a NUL, a date out of range); nothing is changed then. A change
    // that would take the file past the bound a start reads is reported,
    // naming the setting, and dropped, and set() returns false: it never
    // stays behind to fail every later write, and nothing else is lost. A change that
    // could not be written for any other reason is kept in memory, seen by
    // this store's reads, and written with the next change or synchronize().
    bool set(std::string_view key, PlistValue value);
    void remove(std::string_view key);
    // Several changes in one write, in order (a later change of a key wins):
    // all of them, or none. Throws propertyList::Error for a value the file
    // cannot hold, and (reported) when the file would then take more than
    // propertyList::maxBytes - `headroom` bytes or hold more than
    // propertyList::maxElements - `valueHeadroom` values.
    void apply(std::vector<Change> changes, std::size_t headroom = 0, std::size_t valueHeadroom = 0);
    // Throws propertyList::Error when the file cannot hold `value` under `key`.
    static void checkStorable(std::string_view key, const PlistValue& value);

    // Writes whatever has not reached the file yet; true when the file holds
    // every change made through this store.
    bool synchronize();

    // How often this store read the file's bytes: what tests hold a start to.
    std::uint64_t fileReads() const;

    // Registered values overlaid by the user's.
    PlistDictionary dictionaryRepresentation() const;
    // The user's values alone.
    PlistDictionary persistentDomain() const;

    // While one lives, reads look at the file once, at the first of them,
    // not once each: one sample's work reads a hundred settings, and a look
    // per read was most of an idle program's system calls. Changes made
    // through this store are seen at once as always; another program's
    // change from the next burst on. Bursts may nest and overlap across
    // threads; the file is looked at again once the last one ends, and at
    // least every second while one stays open (a dialog's own event loop).
    class ReadBurst {
    public:
        explicit ReadBurst(const UserDefaults& defaults);
        ~ReadBurst();
        ReadBurst(const ReadBurst&) = delete;
        ReadBurst& operator=(const ReadBurst&) = delete;

    private:
        const UserDefaults& defaults_;
    };

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    struct Snapshot {
        Stamp stamp;
        std::string bytes;
        // Set when the file exists but is no readable dictionary.
        std::optional<std::string> problem;
        PlistDictionary values;
        // Set when the file holds the bytes this store last read or wrote:
        // its values (or its problem) are file_'s; it was not parsed again.
        bool known = false;
        // The earlier release's form the file is in, to the letter.
        std::optional<propertyList::XmlForm> earlierForm;
        // Set when the file would not read and was still being written
        // when reading it again stopped: it is not set aside.
        bool unsettled = false;
    };
    enum class Saved { yes, no, fileChanged };

    static Stamp stampOf(const struct stat& st);
    // Why a file of `bytes` holding `values` could not be taken: when it is
    // not what a save of this release or an earlier one wrote to the letter,
    // its written form would pass the bound or would not leave roomValues
    // and roomBytes free. None when it can; `earlierForm` is then set when
    // it is an earlier release's save.
    static std::optional<std::string> unsaveable(const PlistDictionary& values, std::string_view bytes,
                                                 std::optional<propertyList::XmlForm>& earlierForm);
    // The earlier release's form in which `bytes` are `values` to the
    // letter, if any.
    static std::optional<propertyList::XmlForm> writtenByEarlierRelease(const PlistDictionary& values,
                                                                        std::string_view bytes);
    void refreshLocked() const;
    // Whatever goes wrong while reading (memory running out included) is
    // the file's problem, never an exception; so is a binary file whose
    // values would not fit the XML form the next write gives them.
    // A file that does not read is read again while it is being written
    // (its stamp changed during the read or after it, or it changed within
    // the moment before), a few times within a bound of time.
    Snapshot readFileLocked() const;
    // One read; `opened` when it began, `afterRead` the stamp once the
    // bytes were read (another than the snapshot's when it was written
    // meanwhile).
    Snapshot readFileOnceLocked(std::chrono::steady_clock::time_point& opened, Stamp& afterRead) const;
    // Waits until the file at the path has stood still a moment (its stamp
    // `seen`, unchanged since `since`), updating both as it changes; false
    // at `deadline` before it did.
    bool standsStillLocked(Stamp& seen, std::chrono::steady_clock::time_point& since,
                           std::chrono::steady_clock::time_point deadline) const;
    void adoptLocked(Snapshot snapshot) const;
    // False when the file could not be written; throws propertyList::Error
    // (reported, naming `changed`) when the values would not make a file
    // this store reads back or would take more than propertyList::maxBytes -
    // `headroom` bytes or hold more than propertyList::maxElements -
    // `valueHeadroom` values. Const: a read that finds values to save again
    // writes them at once.
    bool writeLocked(std::size_t headroom, std::size_t valueHeadroom, std::string_view changed) const;
    // Reports why a save failed; false.
    bool saveFailed(const std::string& why) const;
    // Writes `values` (moved into file_ once written) in place of the file
    // `current` found, under the lock; what writeLocked says of a failure.
    // fileChanged (nothing written, nothing reported): the unreadable file
    // `current` read is no longer the one at the path, to be read again.
    Saved replaceFileLocked(PlistDictionary& values, const Snapshot& current, std::size_t headroom,
                           std::size_t valueHeadroom, std::string_view changed) const;
    // The lock every save of this domain holds (waiting for it, or only
    // when it is free); none when it cannot be had.
    FileDescriptor lockFileLocked(bool wait) const;
    // Removes the temporaries saves left behind when they were killed;
    // `locked`: this process holds the lock, else it is taken only if free.
    void removeTemporariesLocked(bool locked) const;
    // Makes and writes the changes; when the file cannot take them none is
    // kept and the refusal is thrown.
    void changeLocked(std::vector<Change> changes, std::size_t headroom, std::size_t valueHeadroom);
    std::optional<PlistValue> userValueLocked(std::string_view key) const;

    const std::string identifier_;
    const std::filesystem::path folder_;
    const std::filesystem::path path_;
    const ErrorSink onError_;

    mutable std::mutex lock_;
    PlistDictionary registered_;
    // The file as last read or written, and whether another program's
    // write landing within the same clock tick as the one read could go
    // unnoticed by its stamp (never so after this store's own write).
    // While the file does not read, its values are the ones last read from it.
    mutable Snapshot file_;
    mutable bool racy_ = false;
    // Whether this store has looked at the file yet: its start.
    mutable bool startLooked_ = false;
    mutable std::uint64_t fileReads_ = 0;
    // Open read bursts, and when the file was last looked at in them.
    mutable int bursts_ = 0;
    mutable std::optional<std::chrono::steady_clock::time_point> lookedInBurst_;
    // Changes not yet in the file; none means removed.
    mutable std::map<std::string, std::optional<PlistValue>, std::less<>> pending_;
    // Values of a lost file that the file another program wrote over it
    // lacks: seen by reads, and put into the file by the next write that
    // succeeds, for each key the file still lacks then.
    mutable PlistDictionary held_;
};

}  // namespace zel
