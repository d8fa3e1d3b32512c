#pragma once
// The settings file (TANDOR.ini) and other INI files of the programs.
//
// Format: "[Section]" headers, "Key=Value" lines, comment lines starting
// with ';' or '#', blank lines. Section and key names compare without regard
// to (ASCII) case and keep their spelling; sections stay in file order.
// Keys are trimmed; a value loses only the blanks right after '=' and is
// otherwise kept verbatim (no quote or inline-comment handling).
//
// Strictness: a line that is none of the above, a key line before the first
// section, an empty section or key name, a section given twice or a key
// given twice in one section makes loading fail with EIniError naming the
// file, the line and the key or section. The message never quotes a value
// or a line without '=' (a mistyped "Password secret" must not land in a
// log), and names in it are cut short with unprintable bytes escaped. A
// broken file is never rewritten: writes refuse while the file on disk does
// not parse, so a hand edit is not lost.
//
// Cost: loading is linear in the size of the file; a key or section is
// found through a hash index, whatever the number of sections and keys.
//
// Rewriting keeps every line that was not changed byte for byte (comments,
// blank lines, order, spacing, CR LF line ends, a UTF-8 byte-order mark).
// A new key goes after the last key of its section, a new section at the
// end of the file. Saving writes a temporary file beside the target and
// renames it over the target, so a crash leaves either the old or the new
// file, never a mix; a symbolic link is followed and the file's mode kept.
//
// Direct access: every read first checks whether the file changed on disk
// (inode, size, modification time) and re-reads it if so; in write-through
// mode (the default) every write saves at once. In buffered mode writes
// collect until UpdateFile, and while changes are pending the file is not
// re-read (they would be lost). A missing file reads as empty.
//
// Thread safety: all members may be called from any thread; an internal
// mutex serialises them.
#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandor {

class EIniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // Reads the file now; throws EIniError if it exists and does not parse or
  // cannot be read.
  explicit TIniFile(std::string FileName, bool WriteThrough = true);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view Section, std::string_view Key,
                         std::string_view Default) const;
  // Decimal with optional sign, or hexadecimal as "$1F" or "0x1F"; a value
  // that is missing, empty, not a number or out of range gives Default.
  int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
  // A number (true when not 0) or true/false, yes/no, on/off in any case;
  // anything else gives Default.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  // Two-level keys: read from MainSection with Default, then from
  // OwnSection with that value as the default.
  std::string ReadString2(std::string_view MainSection, std::string_view OwnSection,
                          std::string_view Key, std::string_view Default) const;
  int ReadInteger2(std::string_view MainSection, std::string_view OwnSection, std::string_view Key,
                   int Default) const;
  bool ReadBool2(std::string_view MainSection, std::string_view OwnSection, std::string_view Key,
                 bool Default) const;

  // Throws EIniError for names or values the file cannot hold as given
  // (line breaks, '=' in a key, a value starting with a blank, ...) and when
  // saving fails; a failed save leaves file and object unchanged.
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  void WriteInteger(std::string_view Section, std::string_view Key, int Value);
  void WriteBool(std::string_view Section, std::string_view Key, bool Value);  // "1" / "0"

  // Removes the section with its header, its lines and the comment lines
  // directly above its header (up to the comment lines directly above the
  // next header, which belong to that one).
  void EraseSection(std::string_view Section);
  void DeleteKey(std::string_view Section, std::string_view Key);

  // Key names of a section, as spelled in the file, in file order.
  std::vector<std::string> ReadSection(std::string_view Section) const;
  // Section names as spelled in the file, in file order.
  std::vector<std::string> ReadSections() const;
  // "Key=Value" lines of a section, in file order.
  std::vector<std::string> ReadSectionValues(std::string_view Section) const;
  bool SectionExists(std::string_view Section) const;
  bool ValueExists(std::string_view Section, std::string_view Key) const;

  // Saves pending changes (buffered mode); nothing to do when there are none.
  void UpdateFile();
  // Re-reads the file now, dropping pending changes.
  void Reload();

  // Groups writes into one save, for changes that must land whole or not at
  // all (a task's section). Between BeginBatch and EndBatch writes collect
  // in memory; EndBatch saves them at once (restoring the state of
  // BeginBatch and throwing when saving fails), CancelBatch drops them.
  // Batches do not nest. TIniBatch below is the usual way to use them.
  void BeginBatch();
  void EndBatch();
  void CancelBatch();

 private:
  struct Line {
    enum Kind { Blank, Comment, Header, Entry } kind;
    std::string text;   // the line as read or as it will be written
    std::string name;   // section name (Header) or key (Entry)
    std::string value;  // Entry only
  };
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Stamp& o) const;
  };
  struct Content {
    std::vector<Line> lines;
    bool crlf = false;
    bool bom = false;
    // Lower-cased section name -> index of its header line, and lower-cased
    // section name + '\n' + lower-cased key -> index of the entry line.
    std::unordered_map<std::string, int> headers;
    std::unordered_map<std::string, int> entries;
    void Reindex();
  };

  Content Parse(const std::string& data) const;
  Stamp CurrentStamp() const;
  void LoadLocked() const;  // REQUIRES: mutex_ held
  void RefreshLocked()
      const;  // REQUIRES: mutex_ held; re-reads when the file changed and nothing is pending
  void SaveLocked();
  void Commit(Content before);  // saves in write-through mode, restoring `before` on failure
  std::string Render() const;

  int FindHeader(std::string_view Section) const;  // index in lines, or -1
  int SectionEnd(int header) const;                // index after the section's last line
  int FindEntry(int header, std::string_view Key) const;

  const std::string fileName_;
  const bool writeThrough_;
  mutable std::mutex mutex_;
  mutable Content content_;  // guarded by mutex_
  mutable Stamp stamp_;      // guarded by mutex_; the file state content_ was read from
  bool dirty_ = false;       // guarded by mutex_
  bool inBatch_ = false;     // guarded by mutex_
  Content batchBefore_;      // guarded by mutex_; content at BeginBatch
  bool batchDirtyBefore_ = false;
};

// Writes made while it lives are saved by Commit in one go, or dropped when
// it is destroyed without Commit (an exception on the way).
class TIniBatch {
 public:
  explicit TIniBatch(TIniFile& Ini) : ini_(Ini) { ini_.BeginBatch(); }
  ~TIniBatch() {
    if (open_) ini_.CancelBatch();
  }
  TIniBatch(const TIniBatch&) = delete;
  TIniBatch& operator=(const TIniBatch&) = delete;
  void Commit() {
    open_ = false;
    ini_.EndBatch();
  }

 private:
  TIniFile& ini_;
  bool open_ = true;
};

}  // namespace tandor
