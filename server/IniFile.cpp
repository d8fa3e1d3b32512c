/*
 * Keeps a settings file in memory as its lines, so that comments, blank lines, key spelling and
 * line endings survive a rewrite. Two index maps find sections and entries by lower-cased name.
 * Each reading method takes mutex_ and first calls RefreshLocked, which reloads the file when its
 * stamp changed and no unsaved edits exist. Each edit changes the lines, rebuilds the indexes and
 * commits. With write-through and no open batch, committing saves at once through a temporary file
 * that is renamed over the target; otherwise the edit stays dirty until UpdateFile or EndBatch. A
 * failed save restores the previous lines.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>

namespace tandor {

namespace {

// Only space and tab count as blanks; a trailing '\r' is removed separately by Parse.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only case folding, independent of the locale; bytes above 0x7F compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names without case, as the section and entry lookups do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string LowerName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// A section or key name as a message shows it: bytes outside printable
// ASCII escaped as \xNN, and cut after a few dozen characters, so a line of
// binary garbage or megabytes gives a short readable message.
std::string ShownName(std::string_view name) {
  // At most about 40 output characters: an escaped byte takes four, so fewer source bytes appear
  // when many are escaped.
  constexpr std::size_t kMaxShown = 40;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (out.size() >= kMaxShown) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    // Quote and backslash are escaped too, because messages show names inside double quotes.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      out += fmt::format("\\x{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 makes the NUL byte part of the set; a plain C string would end before
  // it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Decimal with optional sign, or hexadecimal as "$1F" or "0x1F".
std::optional<int> ParseInteger(std::string_view text) {
  std::string_view t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // from_chars would accept a '-' of its own, so "--5" or "-+5" is rejected here.
  if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // The whole text must be consumed: "12abc" gives nullopt, not 12.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // from_chars gave a value from 0 to LLONG_MAX here, so negating cannot overflow.
  if (negative) v = -v;
  // Out-of-range values are rejected, not wrapped: "$FFFFFFFF" is 4294967295, above INT_MAX, and
  // gives nullopt rather than -1.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(v);
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Closes a file descriptor on every exit path.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (close can report a failed write).
  int release_close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Process id, a per-process random seed and a counter keep temporary names of different processes
// and calls apart; O_EXCL in SaveLocked still refuses an existing name.
std::string TempSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return fmt::format(".tmp{}-{:x}-{}", ::getpid(), seed, counter++);
}

}  // namespace

// Device and inode change when another program replaces the file by rename; size and nanosecond
// mtime catch edits in place.
bool TIniFile::Stamp::operator==(const Stamp& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

// A missing file is not an error: it loads as empty content and is created by the first save.
TIniFile::TIniFile(std::string FileName, bool WriteThrough)
    : fileName_(std::move(FileName)), writeThrough_(WriteThrough) {
  if (fileName_.empty()) throw EIniError("Settings file name is empty");
  std::lock_guard lock(mutex_);
  LoadLocked();
}

// Returns the default Stamp (exists false) for a missing file or path; any other stat failure
// throws.
TIniFile::Stamp TIniFile::CurrentStamp() const {
  struct stat st {};
  Stamp s;
  if (::stat(fileName_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return s;
    throw EIniError(
        fmt::format("Cannot read settings file \"{}\": {}", fileName_, ErrnoText(errno)));
  }
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

// When Parse throws, neither content_ nor stamp_ is assigned, so the previous content stays and
// the next access tries again.
void TIniFile::LoadLocked() const {
  // Take the stamp before reading: a change during the read is then seen as
  // a change at the next access.
  const Stamp stamp = CurrentStamp();
  std::string data;
  if (stamp.exists) {
    // The file can vanish between stat and open; it then reads as empty, and the next refresh sees
    // the changed stamp.
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
      throw EIniError(
          fmt::format("Cannot read settings file \"{}\": {}", fileName_, ErrnoText(errno)));
    if (fd >= 0) {
      FdGuard guard(fd);
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
          throw EIniError(
              fmt::format("Cannot read settings file \"{}\": {}", fileName_, ErrnoText(errno)));
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  content_ = Parse(data);
  stamp_ = stamp;
}

// A stat on every access; with unsaved edits the file is not reloaded, since that would drop them,
// so outside changes are ignored until a save.
void TIniFile::RefreshLocked() const {
  if (dirty_) return;
  if (CurrentStamp() == stamp_) return;
  LoadLocked();
}

// Builds one Line per input line, keeping the text without '\r' for Render. It rejects malformed
// headers, duplicate sections and keys, and entries before the first header with the 1-based line
// number. Lines index from 0, so line number = index + 1.
TIniFile::Content TIniFile::Parse(const std::string& data) const {
  Content c;
  std::string_view rest(data);
  // A UTF-8 byte order mark is removed here and written back by Render.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    c.bom = true;
    rest.remove_prefix(3);
  }
  std::string section;  // lower-cased name of the current section
  bool firstBreak = true;
  int lineNo = 0;
  while (!rest.empty()) {
    ++lineNo;
    std::size_t nl = rest.find('\n');
    std::string_view text = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const bool cr = !text.empty() && text.back() == '\r';
    if (cr) text.remove_suffix(1);
    // Only the first line break decides between CRLF and LF output; later lines ending differently
    // are all rewritten with that one choice.
    if (nl != std::string_view::npos && firstBreak) {
      c.crlf = cr;
      firstBreak = false;
    }
    // Only names reach the message, never a value or the line itself.
    const auto fail = [&](const std::string& what) {
      throw EIniError(fmt::format("Settings file \"{}\", line {}: {}", fileName_, lineNo, what));
    };
    const std::string_view t = Trim(text);
    Line line{Line::Blank, std::string(text), {}, {}};
    if (t.empty()) {
      line.kind = Line::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
      line.kind = Line::Comment;
    } else if (t.front() == '[') {
      if (t.back() != ']') fail("section header without closing ']'");
      const std::string_view name = Trim(t.substr(1, t.size() - 2));
      if (name.empty()) fail("empty section name");
      section = LowerName(name);
      const auto [at, added] = c.headers.emplace(section, static_cast<int>(c.lines.size()));
      if (!added) {
        const int first = at->second;
        fail(fmt::format("section [{}] appears a second time (first in line {})",
                         ShownName(c.lines[first].name), first + 1));
      }
      line.kind = Line::Header;
      line.name = std::string(name);
    } else {
      const std::size_t eq = t.find('=');
      if (eq == std::string_view::npos)
        fail("expected Key=Value, a [Section] header, a comment or a blank line");
      const std::string_view key = Trim(t.substr(0, eq));
      if (key.empty()) fail("key name missing before '='");
      if (c.headers.empty())
        fail(fmt::format("key \"{}\": Key=Value line before the first [Section] header",
                         ShownName(key)));
      // A section name and key joined by '\n' can never collide, because no line holds a '\n'.
      const auto [at, added] =
          c.entries.emplace(section + '\n' + LowerName(key), static_cast<int>(c.lines.size()));
      if (!added) {
        const int first = at->second;
        const int header = c.headers.at(section);
        fail(fmt::format("key \"{}\" appears a second time in section [{}] (first in line {})",
                         ShownName(c.lines[first].name), ShownName(c.lines[header].name),
                         first + 1));
      }
      // The value keeps trailing blanks: only the blanks around '=' go.
      std::string_view value = text.substr(text.find('=') + 1);
      while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
      line.kind = Line::Entry;
      line.name = std::string(key);
      line.value = std::string(value);
    }
    c.lines.push_back(std::move(line));
  }
  return c;
}

// Must run after every change to lines, since inserts and erasures shift each later index. emplace
// keeps the first index of any repeated name.
void TIniFile::Content::Reindex() {
  headers.clear();
  entries.clear();
  std::string section;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.kind == Line::Header) {
      section = LowerName(l.name);
      headers.emplace(section, static_cast<int>(i));
    } else if (l.kind == Line::Entry) {
      entries.emplace(section + '\n' + LowerName(l.name), static_cast<int>(i));
    }
  }
}

// Each line gets the chosen ending, so a file without a final line break gets one on save.
std::string TIniFile::Render() const {
  const char* eol = content_.crlf ? "\r\n" : "\n";
  std::string out;
  if (content_.bom) out += "\xEF\xBB\xBF";
  for (const Line& l : content_.lines) {
    out += l.text;
    out += eol;
  }
  return out;
}

// The temporary file is created beside the target, so the rename replaces the target in one step.
// A reader sees either the old or the new content, never part of a write.
void TIniFile::SaveLocked() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Follow a symbolic link so that the link stays and its target changes.
  fs::path target(fileName_);
  // When resolved, the link keeps pointing to the rewritten target; if resolving fails, the
  // original path is used as it is.
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const auto fail = [&](const std::string& what, int err) {
    throw EIniError(
        fmt::format("Cannot write settings file \"{}\": {}: {}", fileName_, what, ErrnoText(err)));
  };

  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const std::string tempName = target.string() + TempSuffix();
  FdGuard fd(::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail(fmt::format("cannot create \"{}\"", tempName), errno);
  bool renamed = false;
  // Remove the temporary file on every failure below.
  struct TempRemover {
    const std::string& name;
    const bool& done;
    ~TempRemover() {
      if (!done) ::unlink(name.c_str());
    }
  } remover{tempName, renamed};

  if (existed) {
    // The new file takes the old file's permission bits, so a private settings file stays private.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) fail("cannot keep the file mode", errno);
    // Keeping the owner needs privileges; without them the file is ours.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  const std::string data = Render();
  std::size_t done = 0;
  // write can be interrupted or write only part of the buffer; the loop resumes at done until
  // everything is written.
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(fmt::format("writing \"{}\" failed", tempName), errno);
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename so the file name never points to data not yet on disk.
  if (::fsync(fd.get()) != 0) fail(fmt::format("flushing \"{}\" failed", tempName), errno);
  // Closed explicitly because close can report a failed delayed write that the destructor would
  // ignore.
  if (fd.release_close() != 0) fail(fmt::format("closing \"{}\" failed", tempName), errno);
  if (::rename(tempName.c_str(), target.c_str()) != 0)
    fail(fmt::format("renaming \"{}\" failed", tempName), errno);
  renamed = true;
  // Make the rename itself durable; a failure here no longer endangers the file.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  FdGuard dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());

  dirty_ = false;
  // Takes the new stamp so the next RefreshLocked does not mistake this save for an outside
  // change.
  stamp_ = CurrentStamp();
}

// before is the content ahead of this edit. A failed save puts it back, so memory matches what is
// on disk, and the exception reaches the caller.
void TIniFile::Commit(Content before) {
  if (!writeThrough_ || inBatch_) {
    dirty_ = true;
    return;
  }
  try {
    SaveLocked();
  } catch (...) {
    content_ = std::move(before);
    throw;
  }
}

// Returns the line index of the header, or -1 when the section is absent.
int TIniFile::FindHeader(std::string_view Section) const {
  const auto it = content_.headers.find(LowerName(Section));
  return it == content_.headers.end() ? -1 : it->second;
}

// Returns the index of the next header, or lines.size() when the section is the last one.
int TIniFile::SectionEnd(int header) const {
  int i = header + 1;
  const int n = static_cast<int>(content_.lines.size());
  while (i < n && content_.lines[i].kind != Line::Header) ++i;
  return i;
}

// A header of -1 gives -1, so FindEntry(FindHeader(...)) needs no separate check. The key is built
// from the header's stored name, lower-cased as Parse and Reindex do.
int TIniFile::FindEntry(int header, std::string_view Key) const {
  if (header < 0) return -1;
  const auto it =
      content_.entries.find(LowerName(content_.lines[header].name) + '\n' + LowerName(Key));
  return it == content_.entries.end() ? -1 : it->second;
}

// Default is returned only when the section or key is absent; a present empty value returns "".
std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view Default) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  const int i = FindEntry(FindHeader(Section), Key);
  return i < 0 ? std::string(Default) : content_.lines[i].value;
}

// A missing, empty or non-numeric value all give Default: "abc" and "" both do.
int TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int Default) const {
  return ParseInteger(ReadString(Section, Key, "")).value_or(Default);
}

// "Yes", "OFF" and similar words match without case; otherwise any integer counts, nonzero as
// true: "2" is true, "maybe" gives Default.
bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  const std::string s = ReadString(Section, Key, "");
  const std::string_view t = Trim(s);
  for (const char* yes : {"true", "yes", "on"})
    if (SameName(t, yes)) return true;
  for (const char* no : {"false", "no", "off"})
    if (SameName(t, no)) return false;
  const std::optional<int> n = ParseInteger(t);
  return n ? *n != 0 : Default;
}

// The main section supplies the fallback for the own section: with Key only in [Tandor], its value
// is used; with it in both, the own one wins.
std::string TIniFile::ReadString2(std::string_view MainSection, std::string_view OwnSection,
                                  std::string_view Key, std::string_view Default) const {
  return ReadString(OwnSection, Key, ReadString(MainSection, Key, Default));
}

int TIniFile::ReadInteger2(std::string_view MainSection, std::string_view OwnSection,
                           std::string_view Key, int Default) const {
  return ReadInteger(OwnSection, Key, ReadInteger(MainSection, Key, Default));
}

bool TIniFile::ReadBool2(std::string_view MainSection, std::string_view OwnSection,
                         std::string_view Key, bool Default) const {
  return ReadBool(OwnSection, Key, ReadBool(MainSection, Key, Default));
}

// The checks make the written line parse back to the same section, key and value. A key with '='
// would split in another place, a leading ';', '#' or '[' would read as a comment or header, and a
// value's leading blank would be trimmed.
void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  const auto reject = [&](const std::string& why) {
    throw EIniError(
        fmt::format("Cannot write key \"{}\" of section [{}] to settings file \"{}\": {}", Key,
                    Section, fileName_, why));
  };
  if (Trim(Section).empty()) reject("the section name is empty");
  if (Trim(Section) != Section) reject("the section name starts or ends with a blank");
  if (HasLineBreakOrNul(Section)) reject("the section name contains a line break");
  if (Trim(Key).empty()) reject("the key name is empty");
  if (Trim(Key) != Key) reject("the key name starts or ends with a blank");
  if (HasLineBreakOrNul(Key)) reject("the key name contains a line break");
  if (Key.find('=') != std::string_view::npos) reject("the key name contains '='");
  // Key.front() is reached only after the empty-name check above.
  if (Key.front() == ';' || Key.front() == '#' || Key.front() == '[')
    reject(fmt::format("a key name cannot start with '{}'", Key.front()));
  if (HasLineBreakOrNul(Value)) reject("the value contains a line break");
  if (!Value.empty() && IsBlank(Value.front()))
    reject("the value starts with a blank, which the file cannot keep");

  std::lock_guard lock(mutex_);
  RefreshLocked();
  Content before = content_;
  auto& lines = content_.lines;
  const std::string text = fmt::format("{}={}", Key, Value);
  int header = FindHeader(Section);
  // A new section goes at the end, preceded by one blank line unless the file is empty or already
  // ends with a blank line.
  if (header < 0) {
    if (!lines.empty() && lines.back().kind != Line::Blank)
      lines.push_back({Line::Blank, "", {}, {}});
    lines.push_back({Line::Header, fmt::format("[{}]", Section), std::string(Section), {}});
    lines.push_back({Line::Entry, text, std::string(Key), std::string(Value)});
  } else if (const int i = FindEntry(header, Key); i >= 0) {
    Line& l = lines[i];
    // An unchanged value returns before committing, so the file is not rewritten.
    if (l.value == Value) return;
    l.value = std::string(Value);
    // The existing key spelling is kept, but the line's original spacing around '=' is replaced by
    // "Key=Value".
    l.text = fmt::format("{}={}", l.name, Value);
  } else {
    // A new key goes after the last entry of the section, so comments and blanks before the next
    // header stay below it. With header 4, entries 5 and 6, a blank 7 and the next header 8, at is
    // 7; with no entries, right after the header.
    int at = header + 1;
    const int end = SectionEnd(header);
    for (int j = header + 1; j < end; ++j)
      if (lines[j].kind == Line::Entry) at = j + 1;
    lines.insert(lines.begin() + at, {Line::Entry, text, std::string(Key), std::string(Value)});
  }
  content_.Reindex();
  Commit(std::move(before));
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int Value) {
  WriteString(Section, Key, std::to_string(Value));
}

// "1" and "0" read back through ReadBool's integer case.
void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view Section) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  const int header = FindHeader(Section);
  if (header < 0) return;
  Content before = content_;
  auto& lines = content_.lines;
  const auto commentsAbove = [&](int h) {
    int first = h;
    while (first > 0 && lines[first - 1].kind == Line::Comment) --first;
    return first;
  };
  const int first = commentsAbove(header);
  const int end = SectionEnd(header);
  const int last = end < static_cast<int>(lines.size()) ? commentsAbove(end) : end;
  lines.erase(lines.begin() + first, lines.begin() + std::max(last, header + 1));
  content_.Reindex();
  Commit(std::move(before));
}

// Removes only the entry line; comments around it stay. A missing section or key changes nothing
// and writes nothing.
void TIniFile::DeleteKey(std::string_view Section, std::string_view Key) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  const int i = FindEntry(FindHeader(Section), Key);
  if (i < 0) return;
  Content before = content_;
  content_.lines.erase(content_.lines.begin() + i);
  content_.Reindex();
  Commit(std::move(before));
}

// Key names are spelled as in the file and listed in file order.
std::vector<std::string> TIniFile::ReadSection(std::string_view Section) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::vector<std::string> keys;
  const int header = FindHeader(Section);
  if (header < 0) return keys;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (content_.lines[i].kind == Line::Entry) keys.push_back(content_.lines[i].name);
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::vector<std::string> names;
  for (const Line& l : content_.lines)
    if (l.kind == Line::Header) names.push_back(l.name);
  return names;
}

// Each item is the trimmed key, '=' and the value as stored, trailing blanks included.
std::vector<std::string> TIniFile::ReadSectionValues(std::string_view Section) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::vector<std::string> values;
  const int header = FindHeader(Section);
  if (header < 0) return values;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    const Line& l = content_.lines[i];
    if (l.kind == Line::Entry) values.push_back(l.name + "=" + l.value);
  }
  return values;
}

bool TIniFile::SectionExists(std::string_view Section) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  return FindHeader(Section) >= 0;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  return FindEntry(FindHeader(Section), Key) >= 0;
}

// Writes pending edits only; with no dirty state nothing touches the disk.
void TIniFile::UpdateFile() {
  std::lock_guard lock(mutex_);
  if (dirty_) SaveLocked();
}

// Keeps a snapshot and the dirty flag so EndBatch or CancelBatch can return to them; edits in
// between only mark the content dirty.
void TIniFile::BeginBatch() {
  std::lock_guard lock(mutex_);
  if (inBatch_) throw std::logic_error("TIniFile: batches do not nest");
  RefreshLocked();
  batchBefore_ = content_;
  batchDirtyBefore_ = dirty_;
  inBatch_ = true;
}

// With write-through, saves once for all the batch's edits; a failed save restores the snapshot
// and rethrows. Without write-through the edits stay dirty for UpdateFile.
void TIniFile::EndBatch() {
  std::lock_guard lock(mutex_);
  if (!inBatch_) return;
  inBatch_ = false;
  if (!writeThrough_ || !dirty_) return;
  try {
    SaveLocked();
  } catch (...) {
    content_ = std::move(batchBefore_);
    dirty_ = batchDirtyBefore_;
    throw;
  }
}

// Drops the batch's edits from memory; the file was not written during the batch.
void TIniFile::CancelBatch() {
  std::lock_guard lock(mutex_);
  if (!inBatch_) return;
  inBatch_ = false;
  content_ = std::move(batchBefore_);
  dirty_ = batchDirtyBefore_;
}

// Reads the file even when the stamp is unchanged and discards unsaved edits.
void TIniFile::Reload() {
  std::lock_guard lock(mutex_);
  LoadLocked();
  dirty_ = false;
}

}  // namespace tandor
