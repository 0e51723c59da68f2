/*
 * Exercises a Win32-style API layer built on POSIX: file handles and the zv::File wrapper, the
 * current directory and full path names, shell path helpers, clocks, process and thread ids, the
 * per-thread last error, module lookup by address and per-module version strings. Each C-style
 * call such as CreateFileA or PathCombineA is checked against what the platform itself reports
 * (std::filesystem, getpid, gettid, /proc/self/exe, steady_clock). Where a zv:: string function
 * has a buffer-based twin, both are run over the same cases and must agree. The fixture gives each
 * test a temporary directory and puts the process's current directory back afterwards, because
 * several tests change it.
 */
#include "platform/Windows.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using zv::test::ReadAll;
using zv::test::TempDir;
using zv::test::WriteAll;

// Keeps the process's current directory across a test.
class WindowsTest : public ::testing::Test {
 protected:
  // The saved directory is taken before the test body runs, so a test that moves into m_dir still
  // returns the process to where it started; without TearDown, later tests would resolve relative
  // paths against another test's directory.
  void SetUp() override { m_saved = fs::current_path(); }
  void TearDown() override { fs::current_path(m_saved); }

  TempDir m_dir{"zvwindows"};

 private:
  fs::path m_saved;
};

// ---------------------------------------------------------------- files

TEST_F(WindowsTest, CreateAlwaysReplacesAFileAndWritesFlushesAndSizesIt) {
  const std::string path = m_dir / "trace.xml";
  // The old content is longer than what is written below, so any bytes left over from an
  // incomplete truncation would show up in both the size checks and ReadAll.
  WriteAll(path, "an older and much longer content");

  // The trace log's own call: write data, others may read, always create, normal.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS over an existing file still succeeds but leaves ERROR_ALREADY_EXISTS as the last
  // error; the next test shows that a newly created file leaves ERROR_SUCCESS instead.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  const char header[] = "<?xml version=\"1.0\"?>\r\n";
  DWORD written = 0;
  // sizeof counts the terminating NUL, so 23 of the array's 24 bytes are written; the expected
  // file size is 23 + 13 = 36.
  ASSERT_TRUE(WriteFile(h, header, sizeof header - 1, &written, nullptr));
  EXPECT_EQ(written, sizeof header - 1);
  // A null count pointer must be accepted; "<TraceRecords" is the 13 bytes written here.
  ASSERT_TRUE(WriteFile(h, "<TraceRecords", 13, nullptr, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));

  // Starting at 99 proves that GetFileSize really stores the upper 32 bits, which are 0 for a
  // 36-byte file.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), sizeof header - 1 + 13);
  EXPECT_EQ(high, 0u);
  // After a successful GetFileSize the last error is NO_ERROR, which is how a caller tells a real
  // low word of 0xFFFFFFFF apart from INVALID_FILE_SIZE.
  EXPECT_EQ(GetLastError(), NO_ERROR);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(sizeof header - 1 + 13));
  EXPECT_TRUE(CloseHandle(h));

  EXPECT_EQ(ReadAll(path), std::string(header) + "<TraceRecords");
}

TEST_F(WindowsTest, CreatingANewFileLeavesNoError) {
  const std::string path = m_dir / "new.xml";
  // The error is seeded first so that ERROR_SUCCESS afterwards proves a successful create clears
  // it rather than leaving a stale value.
  SetLastError(ERROR_GEN_FAILURE);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(WindowsTest, FileCreationFailuresCarryThePlatformErrors) {
  const std::string existing = m_dir / "existing";
  WriteAll(existing, "x");
  struct Case {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  // A missing parent directory gives ERROR_PATH_NOT_FOUND while a missing final file gives
  // ERROR_FILE_NOT_FOUND; a directory opened as a file is access denied, a disposition of 0 is an
  // invalid parameter, and an empty path counts as a missing path.
  const Case cases[] = {
      {m_dir / "missing/trace.xml", FILE_WRITE_DATA, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {m_dir / "missing.xml", FILE_WRITE_DATA, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {m_dir / "missing.xml", FILE_WRITE_DATA, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {existing, FILE_WRITE_DATA, CREATE_NEW, ERROR_FILE_EXISTS},
      {m_dir.Path(), FILE_WRITE_DATA, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {m_dir.Path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {existing, FILE_WRITE_DATA, 0, ERROR_INVALID_PARAMETER},
      {"", FILE_WRITE_DATA, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The error is reset for every case so that the previous case's code cannot satisfy this
    // case's expectation.
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateFileA(c.path.c_str(), c.access, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " disposition " << c.disposition;
    // If a case wrongly opens, the handle is closed so the loop leaks nothing into the later
    // cases.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Neither CREATE_NEW nor the invalid disposition may touch the existing file's single byte.
  EXPECT_EQ(ReadAll(existing), "x");
  // The trace log returns the last error as an HRESULT.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), static_cast<HRESULT>(0x80070003u));
}

TEST_F(WindowsTest, InvalidHandlesAreRefused) {
  // Both the INVALID_HANDLE_VALUE sentinel and a null handle must be refused by every call.
  for (HANDLE h : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    // Seeded with 7 to prove that a refused write sets the count to 0 rather than leaving it
    // alone.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
  }
}

TEST_F(WindowsTest, FileObjectAppendsMovesAndRefusesWritesWithoutWriteAccess) {
  const std::string path = m_dir / "log.txt";
  zv::File file;
  // AppendExisting does not create a file: it reports ERROR_FILE_NOT_FOUND and leaves the object
  // closed.
  EXPECT_EQ(file.Open(path, zv::File::Mode::AppendExisting), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(file.IsOpen());

  // Seeded true, so the false read back after AppendAlways proves the flag was written.
  bool existed = true;
  ASSERT_EQ(file.Open(path, zv::File::Mode::AppendAlways, &existed), ERROR_SUCCESS);
  EXPECT_FALSE(existed);
  EXPECT_EQ(file.Write("ab"), ERROR_SUCCESS);
  ASSERT_EQ(file.Close(), ERROR_SUCCESS);

  zv::File again;
  ASSERT_EQ(again.Open(path, zv::File::Mode::AppendExisting, &existed), ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  // Moving transfers the open handle, leaving the source closed; writes and size queries through
  // the source then fail with ERROR_INVALID_HANDLE.
  zv::File moved = std::move(again);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(moved.Write("cd"), ERROR_SUCCESS);
  std::uint64_t size = 0;
  EXPECT_EQ(moved.Size(size), ERROR_SUCCESS);
  // 4 = "ab" from the first object plus "cd" from the second, so both append modes added to the
  // file rather than replacing it.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(moved.Flush(), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(path), "abcd");

  EXPECT_EQ(again.Write("x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(again.Size(size), ERROR_INVALID_HANDLE);

  zv::File reader;
  // This overload takes raw access and disposition values; read-only access makes the following
  // write fail with ERROR_ACCESS_DENIED and report 0 bytes written.
  ASSERT_EQ(reader.Open(path, GENERIC_READ, OPEN_EXISTING), ERROR_SUCCESS);
  std::size_t written = 9;
  EXPECT_EQ(reader.Write("x", 1, &written), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);

  zv::File fresh;
  // CreateAlways reports that the file existed and truncates it to size 0.
  ASSERT_EQ(fresh.Open(path, zv::File::Mode::CreateAlways, &existed), ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  EXPECT_EQ(fresh.Size(size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  // A second Open on an already open object still checks the disposition: CreateNew refuses the
  // existing file with ERROR_FILE_EXISTS.
  EXPECT_EQ(fresh.Open(path, zv::File::Mode::CreateNew), ERROR_FILE_EXISTS);
}

// ---------------------------------------------------------------- directories

TEST_F(WindowsTest, CurrentDirectoryFollowsTheBufferConventions) {
  ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
  const std::string expected = fs::current_path().string();
  ASSERT_EQ(expected, m_dir.Path().string());

  // Asking with a zero-sized buffer returns the length including the terminator, which is the size
  // a caller must allocate.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), expected.size() + 1);
  // A buffer that is too small is left untouched ("keep" survives), and the call again returns the
  // required size including the terminator.
  char small[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), expected.size() + 1);
  EXPECT_EQ(std::string(small, 4), "keep");

  // With exactly length + 1 bytes the call succeeds and returns the length without the terminator,
  // for example 20 for a 20-character path in a 21-byte buffer.
  std::string buffer(expected.size() + 1, '#');
  EXPECT_EQ(GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data()), expected.size());
  EXPECT_EQ(buffer.c_str(), expected);
  EXPECT_EQ(zv::GetCurrentDirectory(), expected);

  WriteAll(m_dir / "file", "");
  // A missing path gives ERROR_FILE_NOT_FOUND and a regular file gives ERROR_DIRECTORY; the check
  // at the end shows that neither failure moves the current directory.
  EXPECT_FALSE(SetCurrentDirectoryA((m_dir / "missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectoryA((m_dir / "file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_EQ(fs::current_path().string(), expected);
}

TEST_F(WindowsTest, FullPathNamesComeFromTheCurrentDirectory) {
  fs::create_directory(m_dir / "sub");
  ASSERT_TRUE(zv::SetCurrentDirectory(m_dir / "sub"));

  char buffer[MAX_PATH];
  LPSTR filePart = nullptr;
  const std::string expected = m_dir / "run.xml";
  // Resolved from m_dir/sub: "./x" enters sub/x, the first ".." returns to sub, the second reaches
  // m_dir, giving m_dir/run.xml. The return value is the length without the terminator, and
  // filePart points at the last component inside buffer.
  EXPECT_EQ(GetFullPathNameA("./x/../../run.xml", MAX_PATH, buffer, &filePart), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, "run.xml");

  // Double slashes and "." are collapsed in an absolute path: "/abs/a/b" is 8 characters.
  EXPECT_EQ(GetFullPathNameA("/abs//a/./b", MAX_PATH, buffer, &filePart), 8u);
  EXPECT_STREQ(buffer, "/abs/a/b");
  // A trailing slash is kept, and because nothing follows the last slash, filePart comes back
  // null.
  EXPECT_EQ(GetFullPathNameA("dir/", MAX_PATH, buffer, &filePart), (m_dir / "sub/dir/").size());
  EXPECT_EQ(filePart, nullptr);
  // A 3-byte buffer cannot hold the result, so the call returns the required size including the
  // terminator.
  EXPECT_EQ(GetFullPathNameA("run.xml", 3, buffer, nullptr), (m_dir / "sub/run.xml").size() + 1);

  EXPECT_EQ(zv::AbsolutePath("a/b"), m_dir / "sub/a/b");
  EXPECT_EQ(zv::AbsolutePath("/x/../y"), "/y");
}

// ---------------------------------------------------------------- shell paths

TEST(WindowsPath, CombineJoinsAndCanonicalizes) {
  struct Case {
    const char* dir;
    const char* file;
    const char* expected;
  };
  // In these cases an absolute file replaces dir, ".." is resolved but never climbs above "/", an
  // empty side yields the other side, relative results stay relative (including a leading ".."),
  // and a trailing slash on file is dropped.
  const Case cases[] = {
      {"/work/run", "trace.xml", "/work/run/trace.xml"},
      {"/work/run/", "trace.xml", "/work/run/trace.xml"},
      {"/work/run", "/logs/a.xml", "/logs/a.xml"},  // an absolute name is used as it is
      {"/work/run", "../logs/a.xml", "/work/logs/a.xml"},
      {"/work/run", "./a.xml", "/work/run/a.xml"},
      {"/work", "../../../a", "/a"},
      {"/work//run", "sub//a", "/work/run/sub/a"},
      {"/", "a", "/a"},
      {"", "a.xml", "a.xml"},
      {"/work", "", "/work"},
      {"rel", "a", "rel/a"},
      {"../rel", "a", "../rel/a"},
      {"/work/run", "sub/", "/work/run/sub"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::PathCombine(c.dir, c.file), c.expected) << c.dir << " + " << c.file;
    // The prefilled text makes sure every expected result is written in full, not merged with
    // whatever the buffer held before.
    char dest[MAX_PATH] = "garbage";
    EXPECT_EQ(PathCombineA(dest, c.dir, c.file), dest) << c.dir << " + " << c.file;
    EXPECT_STREQ(dest, c.expected) << c.dir << " + " << c.file;
  }
  char dest[MAX_PATH] = "garbage";
  // A null dir behaves like an empty one; only when both arguments are null does PathCombineA
  // return nullptr.
  EXPECT_EQ(PathCombineA(dest, nullptr, "a"), dest);
  EXPECT_STREQ(dest, "a");
  EXPECT_EQ(PathCombineA(dest, nullptr, nullptr), nullptr);
}

TEST(WindowsPath, CombineRefusesResultsLongerThanMaxPath) {
  // The dir is 257 characters; adding "/" and "y" gives 259, which fits in MAX_PATH (260) with the
  // terminator, while "yz" would need 261 bytes.
  const std::string dir = "/" + std::string(256, 'x');  // 257 characters
  char dest[MAX_PATH];
  ASSERT_EQ(PathCombineA(dest, dir.c_str(), "y"), dest);  // 259 characters and the terminator
  EXPECT_EQ(std::strlen(dest), 259u);
  EXPECT_EQ(PathCombineA(dest, dir.c_str(), "yz"), nullptr);
  // On overflow PathCombineA empties dest as well as returning nullptr; the string version has no
  // such limit and returns all 260 characters.
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(zv::PathCombine(dir, "yz").size(), 260u);

  char path[MAX_PATH];
  // 257 characters plus the terminator take 258 of the 260 bytes, so this copy fits; PathAppendA
  // must then refuse "yz" and leave the buffer unchanged.
  std::strcpy(path, dir.c_str());
  EXPECT_FALSE(PathAppendA(path, "yz"));
  EXPECT_EQ(std::string(path), dir);  // left as it was
}

TEST(WindowsPath, AppendStaysBelowThePath) {
  struct Case {
    const char* path;
    const char* more;
    const char* expected;
  };
  // Unlike PathCombine, a leading slash on more does not replace the path: "/Components" is still
  // appended below "/ivi".
  const Case cases[] = {
      {"/ivi", "Components", "/ivi/Components"},
      {"/ivi/", "/Components", "/ivi/Components"},
      {"/ivi", "Components/Thessalind", "/ivi/Components/Thessalind"},
      {"", "Components", "Components"},
      {"/ivi", "", "/ivi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::PathAppend(c.path, c.more), c.expected) << c.path << " + " << c.more;
    char buffer[MAX_PATH];
    std::strcpy(buffer, c.path);
    EXPECT_TRUE(PathAppendA(buffer, c.more));
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(WindowsPath, FileNamesExtensionsAndParents) {
  struct Case {
    const char* path;
    const char* fileName;
    const char* extension;
    const char* parent;
  };
  // The extension is taken from the last dot of the final component only ("/logs.d/a" has none),
  // and a leading dot counts (".hidden"). The root stays its own file name and parent, a trailing
  // slash makes "b/" the file name with "a/b" as parent, and a single relative component has an
  // empty parent.
  const Case cases[] = {
      {"trace", "trace", "", ""},
      {"run.XML", "run.XML", ".XML", ""},
      {"run.log", "run.log", ".log", ""},
      {"/logs/a", "a", "", "/logs"},
      {"/logs.d/a", "a", "", "/logs.d"},
      {"/logs/a.b.xml", "a.b.xml", ".xml", "/logs"},
      {"/a", "a", "", "/"},
      {"/", "/", "", "/"},
      {"a/b/", "b/", "", "a/b"},
      {".hidden", ".hidden", ".hidden", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::PathFileName(c.path), c.fileName) << c.path;
    EXPECT_STREQ(PathFindFileNameA(c.path), c.fileName) << c.path;
    EXPECT_EQ(zv::PathExtension(c.path), c.extension) << c.path;
    EXPECT_STREQ(PathFindExtensionA(c.path), c.extension) << c.path;
    EXPECT_EQ(zv::PathRemoveFileSpec(c.path), c.parent) << c.path;

    char buffer[MAX_PATH];
    std::strcpy(buffer, c.path);
    // PathRemoveFileSpecA is expected to report TRUE exactly when it changed the string, so "/"
    // and "" give FALSE.
    const bool removed = std::strcmp(c.path, c.parent) != 0;
    EXPECT_EQ(PathRemoveFileSpecA(buffer), removed ? TRUE : FALSE) << c.path;
    EXPECT_STREQ(buffer, c.parent) << c.path;
  }
  // The pointers point into the argument itself.
  char name[] = "/x/y.txt";
  // "/x/y.txt": offset 3 is the 'y' that starts the file name, and offset 4 is the '.' that starts
  // the extension.
  EXPECT_EQ(PathFindFileNameA(name), name + 3);
  EXPECT_EQ(PathFindExtensionA(name), name + 4);
}

TEST_F(WindowsTest, RelativeAndExistingPaths) {
  // Only a leading "/" makes a path absolute; empty and "./"-prefixed paths count as relative.
  EXPECT_FALSE(PathIsRelativeA("/abs"));
  EXPECT_TRUE(PathIsRelativeA("rel/x"));
  EXPECT_TRUE(PathIsRelativeA(""));
  EXPECT_TRUE(PathIsRelativeA("./x"));

  WriteAll(m_dir / "trace.xslt", "");
  EXPECT_TRUE(PathFileExistsA(m_dir.Path().c_str()));
  EXPECT_TRUE(PathFileExistsA((m_dir / "trace.xslt").c_str()));
  EXPECT_FALSE(PathFileExistsA((m_dir / "missing.xslt").c_str()));
  // Both an empty path and a null pointer are reported as not existing rather than failing.
  EXPECT_FALSE(PathFileExistsA(""));
  EXPECT_FALSE(PathFileExistsA(nullptr));
}

// ---------------------------------------------------------------- time

TEST(WindowsTime, LocalAndSystemTimeMatchTheCalendarClock) {
  // Local time is turned back into a time_t with mktime in the local zone (tm_isdst -1 lets mktime
  // decide daylight saving); UTC is turned back with timegm.
  for (const bool local : {true, false}) {
    // SYSTEMTIME has whole seconds in its date fields, like time(), so the round-tripped value
    // must fall between the two readings.
    const std::time_t before = std::time(nullptr);
    SYSTEMTIME st{};
    if (local)
      GetLocalTime(&st);
    else
      GetSystemTime(&st);
    const std::time_t after = std::time(nullptr);

    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME uses the calendar year
    // and months from 1.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    const std::time_t back = local ? std::mktime(&tm) : ::timegm(&tm);
    EXPECT_GE(back, before) << (local ? "local" : "UTC");
    EXPECT_LE(back, after) << (local ? "local" : "UTC");
    // mktime and timegm fill in tm_wday, with Sunday as 0, which wDayOfWeek must match.
    EXPECT_EQ(st.wDayOfWeek, tm.tm_wday);
    EXPECT_LT(st.wMilliseconds, 1000);
  }
}

TEST(WindowsTime, PerformanceCounterIsTheSteadyClockInNanoseconds) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // A frequency of 10^9 makes each counter tick one nanosecond.
  EXPECT_EQ(frequency.QuadPart, 1000000000);

  LARGE_INTEGER previous{};
  ASSERT_TRUE(QueryPerformanceCounter(&previous));
  // One hundred readings must never go backwards and must each lie between steady_clock readings
  // taken just before and after, so the counter reads the same clock.
  for (int i = 0; i < 100; ++i) {
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    LARGE_INTEGER now{};
    ASSERT_TRUE(QueryPerformanceCounter(&now));
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_GE(now.QuadPart, previous.QuadPart);
    EXPECT_GE(now.QuadPart, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    EXPECT_LE(now.QuadPart, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    previous = now;
  }
}

// ---------------------------------------------------------------- ids and last error

TEST(WindowsIds, ProcessAndThreadIdentifiers) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
  // The GetCurrentProcess pseudo-handle resolves to this process's id; any other value, such as
  // 42, gives 0 and ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), static_cast<DWORD>(::getpid()));
  EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(std::uintptr_t{42})), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const DWORD mine = GetCurrentThreadId();
  // Thread ids are the kernel thread ids from gettid, so a second thread sees its own distinct id.
  EXPECT_EQ(mine, static_cast<DWORD>(::syscall(SYS_gettid)));
  DWORD other = 0;
  DWORD otherKernel = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    otherKernel = static_cast<DWORD>(::syscall(SYS_gettid));
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, mine);
}

TEST(WindowsIds, LastErrorIsPerThread) {
  // The value set on this thread is invisible to a new thread, which starts at ERROR_SUCCESS, and
  // the new thread's own SetLastError does not leak back.
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen = 12345;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_DISK_FULL);
  }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------- modules

void FunctionOfTheProgram() {}

// /proc/self/exe links to the absolute path of the running executable, which is used as the
// expected module path.
std::string ProgramPath() { return fs::read_symlink("/proc/self/exe").string(); }

TEST_F(WindowsTest, ModulePathsAreAbsoluteWhateverTheCurrentDirectory) {
  ASSERT_TRUE(zv::SetCurrentDirectory(m_dir.Path()));  // a relative answer would now be wrong

  // A function defined in the test binary lies in the executable's module; ModulePath(nullptr)
  // names the same file.
  HMODULE program = zv::ModuleFromAddress(reinterpret_cast<const void*>(&FunctionOfTheProgram));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zv::ModulePath(program), ProgramPath());
  EXPECT_EQ(zv::ModulePath(nullptr), ProgramPath());

  HMODULE fromFlags = nullptr;
  // With FROM_ADDRESS the name argument is read as an address inside the module;
  // UNCHANGED_REFCOUNT takes no reference. A zero flag with a null name yields the executable.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&FunctionOfTheProgram), &fromFlags));
  EXPECT_EQ(fromFlags, program);
  HMODULE self = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(0, nullptr, &self));
  EXPECT_EQ(self, program);

  // GetCurrentProcessId lives in the platform shared library, so its address identifies a
  // different module with an absolute, existing path.
  HMODULE library = zv::ModuleFromAddress(reinterpret_cast<const void*>(&GetCurrentProcessId));
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library, program);
  const std::optional<std::string> libraryPath = zv::ModulePath(library);
  ASSERT_TRUE(libraryPath);
  EXPECT_FALSE(zv::PathIsRelative(*libraryPath));
  EXPECT_EQ(zv::PathFileName(*libraryPath), "libzvplatform.so");
  EXPECT_TRUE(fs::exists(*libraryPath));
  EXPECT_EQ(zv::ModulePathFromAddress(reinterpret_cast<const void*>(&GetCurrentThreadId)), libraryPath);

  char buffer[MAX_PATH];
  // When the path fits, the result is its length without the terminator.
  EXPECT_EQ(GetModuleFileNameA(library, buffer, MAX_PATH), libraryPath->size());
  EXPECT_EQ(std::string(buffer), *libraryPath);
  // With 5 bytes, 4 characters and a terminator are stored; the call returns the full buffer size
  // and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(library, buffer, 5), 5u);  // cut short and terminated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buffer), libraryPath->substr(0, 4));
}

TEST(WindowsModules, AddressesOutsideEveryModuleAreRefused) {
  // Heap memory belongs to no loaded module, so every address lookup reports nothing.
  auto heap = std::make_unique<int>(0);
  EXPECT_EQ(zv::ModuleFromAddress(heap.get()), nullptr);
  EXPECT_EQ(zv::ModulePathFromAddress(heap.get()), std::nullopt);
  // Seeded with a non-null value to prove that the failed lookup stores nullptr.
  HMODULE module = reinterpret_cast<HMODULE>(std::uintptr_t{1});
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(heap.get()),
                                  &module));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(GetModuleHandleExA(0, "kernel32.dll", &module));
  char buffer[MAX_PATH];
  // A value that is not a module handle gives 0 and ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(heap.get()), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The module's version strings, registered while the program loads.
zv::ModuleVersionRegistration g_versionInfo{{{"CompanyName", "Zorvek"}, {"FileVersion", "3.2.9.0"}}};

TEST(WindowsModules, VersionStringsOfTheModuleThatRegisteredThem) {
  HMODULE program = zv::ModuleFromAddress(reinterpret_cast<const void*>(&FunctionOfTheProgram));
  // The registration is a global in the test binary, so the module it records is the executable's.
  ASSERT_EQ(g_versionInfo.Module(), program);
  EXPECT_EQ(zv::GetModuleVersionString(program, "CompanyName"), "Zorvek");
  // Key lookup ignores case, and a key absent from the table gives nullopt.
  EXPECT_EQ(zv::GetModuleVersionString(program, "companyname"), "Zorvek");
  EXPECT_EQ(zv::GetModuleVersionString(program, "FileVersion"), "3.2.9.0");
  EXPECT_EQ(zv::GetModuleVersionString(program, "ProductName"), std::nullopt);

  HMODULE library = zv::ModuleFromAddress(reinterpret_cast<const void*>(&GetCurrentProcessId));
  EXPECT_EQ(zv::GetModuleVersionString(library, "CompanyName"), std::nullopt);

  zv::RegisterModuleVersionStrings(library, {{"CompanyName", "Other"}});
  EXPECT_EQ(zv::GetModuleVersionString(library, "CompanyName"), "Other");
  // Registering again replaces the whole table rather than merging it, so CompanyName disappears.
  zv::RegisterModuleVersionStrings(library, {{"FileVersion", "1.0"}});  // replaces the first table
  EXPECT_EQ(zv::GetModuleVersionString(library, "CompanyName"), std::nullopt);
  // Unregistering one module's table leaves the executable's registration untouched.
  zv::UnregisterModuleVersionStrings(library);
  EXPECT_EQ(zv::GetModuleVersionString(library, "FileVersion"), std::nullopt);
  EXPECT_EQ(zv::GetModuleVersionString(program, "CompanyName"), "Zorvek");
}

}  // namespace
