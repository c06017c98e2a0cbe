// The registry, the firewall and the service control manager against the
// real API (run under Wine by the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall-win32.h"
#include "platform/registry-win32.h"
#include "platform/services-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// ---------------------------------------------------------------------------
// The registry

constexpr char kTestRoot[] = "SOFTWARE\\OrvantoTests";

// Tests pass both the expected and the read list through this, so they don't depend on the order
// in which a key's values come back. A key holds a name once, so the name alone fixes the order.
std::vector<RegistryValue> Sorted(std::vector<RegistryValue> values) {
  std::sort(values.begin(), values.end(),
            [](const RegistryValue& a, const RegistryValue& b) { return a.name < b.name; });
  return values;
}

// The key as the plain API sees it in one view: KEY_WOW64_64KEY or
// KEY_WOW64_32KEY.
bool KeyExists(const std::string& path, REGSAM view) {
  HKEY key = nullptr;
  // Any failure to open counts as absent, so a key that exists but denies reading would look
  // missing here.
  const LSTATUS code = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, KEY_READ | view, &key);
  if (code == ERROR_SUCCESS) RegCloseKey(key);
  return code == ERROR_SUCCESS;
}

// Writes one value as given, bytes and type, past Win32Registry.
void PlantValue(const std::string& path, REGSAM view, const std::wstring& name, DWORD type, const void* data,
                DWORD size) {
  HKEY key = nullptr;
  // Missing keys along the path are created too, so one call can plant a value several levels
  // down; a key that exists is just opened. A failed ASSERT returns from this helper and not from
  // the test that called it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS)
      << path;
  // EXPECT rather than ASSERT, so that a failed write still reaches the close below.
  EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void PlantString(const std::string& path, REGSAM view, const std::wstring& name, const std::wstring& text) {
  // The size is in bytes and counts the terminating null: L"old" is 3 characters plus the null, 8
  // bytes.
  PlantValue(path, view, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A value as the plain API returns it, with no conversion, so that what Win32Registry wrote can be
// checked without its own reading code.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Reads from the 64-bit view. A key that can't be opened and a value that can't be read both give
// nullopt; an empty `name` asks for the key's default value.
std::optional<StoredValue> ReadStored(const std::string& path, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  StoredValue stored;
  DWORD size = 0;
  // Asked with no buffer, the call succeeds and tells the size; the second call then fetches the
  // bytes into a buffer of that size.
  LSTATUS code = RegQueryValueExW(key, name.c_str(), nullptr, &stored.type, nullptr, &size);
  if (code == ERROR_SUCCESS) {
    stored.bytes.resize(size);
    code = RegQueryValueExW(key, name.c_str(), nullptr, &stored.type, stored.bytes.data(), &size);
  }
  RegCloseKey(key);
  if (code != ERROR_SUCCESS) return std::nullopt;
  return stored;
}

// Gives each test a key of its own below kTestRoot and clears it from both registry views
// afterwards, so a test may plant keys in either view and leave them there, even when it fails
// halfway.
class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name keeps tests apart and the process id keeps runs apart, so two runs on one
    // machine don't delete each other's keys.
    path_ = std::string(kTestRoot) + "\\" + test + "-" + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY root = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(kTestRoot).c_str(), 0, KEY_ALL_ACCESS | view, &root) !=
          ERROR_SUCCESS)
        continue;
      // sizeof counts the array's terminating null, which makes up for the backslash after the
      // root: the root has 21 characters, sizeof gives 22, and the leaf starts at index 22, just
      // past the separator.
      const std::wstring leaf = Widen(path_.substr(sizeof kTestRoot));
      // Deletes the named key itself along with everything below it. The results here are ignored,
      // because many tests leave no key in one of the views, or no sibling.
      RegDeleteTreeW(root, leaf.c_str());
      RegDeleteTreeW(root, (leaf + L"-sibling").c_str());
      RegCloseKey(root);
      // Gone only once no other run's keys are left in it.
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Widen(kTestRoot).c_str(), view, 0);
    }
  }

  Win32Registry registry_;
  std::string path_;
};

// Covers the edges of both types: the default value (empty name), an empty text, names and texts
// outside ASCII, and the numbers 0 and 0xFFFFFFFF. The values are checked through ReadKey and
// again through the plain API, so a mistake that writing and reading share can't cancel itself
// out.
TEST_F(Win32RegistryTest, EveryValueComesBackWithItsType) {
  const std::vector<RegistryValue> values = {
      StringValue("DisplayName", "Orvanto 服务器"),
      StringValue("InstallLocation", "C:\\Program Files\\Orvanto Server"),
      StringValue("", "无名的默认值"),
      StringValue("Comments", ""),
      StringValue("名称", "值"),
      DwordValue("NoModify", 1),
      DwordValue("EstimatedSize", 0),
      DwordValue("Largest", 0xFFFFFFFFu),
  };
  ASSERT_EQ(registry_.ReplaceKey(path_, values), std::nullopt);

  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  // The first star opens the Result and the second the optional, which is why both are asserted
  // beforehand.
  EXPECT_EQ(Sorted(**read), Sorted(values));

  // As other readers find them: a string is REG_SZ whose size counts its
  // terminating null, a number a four-byte REG_DWORD.
  for (const RegistryValue& value : values) {
    SCOPED_TRACE(value.name);
    const std::optional<StoredValue> stored = ReadStored(path_, Widen(value.name));
    ASSERT_TRUE(stored.has_value());
    if (value.type == RegistryValue::Type::kString) {
      const std::wstring text = Widen(value.text);
      EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
      // An empty text is thus stored as 2 bytes and a text of one UTF-16 unit as 4. The ASSERT
      // also keeps the memcmp below within the stored bytes.
      ASSERT_EQ(stored->bytes.size(), (text.size() + 1) * sizeof(wchar_t));
      EXPECT_EQ(std::memcmp(stored->bytes.data(), text.c_str(), stored->bytes.size()), 0);
    } else {
      EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
      // Must hold before the memcpy, which reads four bytes whatever the vector's size.
      ASSERT_EQ(stored->bytes.size(), sizeof(DWORD));
      DWORD number = 0;
      std::memcpy(&number, stored->bytes.data(), sizeof number);
      EXPECT_EQ(number, value.number);
    }
  }
}

TEST_F(Win32RegistryTest, ReplaceKeyDropsWhatWasThere) {
  // The old key holds a value whose name comes back with new data, one whose name doesn't, and a
  // nested subkey. Replacing has to overwrite the first and drop the other two.
  PlantString(path_, KEY_WOW64_64KEY, L"Stale", L"old");
  const DWORD count = 7;
  PlantValue(path_, KEY_WOW64_64KEY, L"Count", REG_DWORD, &count, sizeof count);
  PlantString(path_ + "\\Sub\\Deeper", KEY_WOW64_64KEY, L"Inner", L"x");

  ASSERT_EQ(registry_.ReplaceKey(path_, {StringValue("Stale", "new"), DwordValue("Fresh", 2)}), std::nullopt);
  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(Sorted(**read), Sorted({StringValue("Stale", "new"), DwordValue("Fresh", 2)}));
  // ReadKey returns values and no subkeys, so the subtree needs a check of its own. Looking for
  // Sub is enough, as Deeper can't exist without it.
  EXPECT_FALSE(KeyExists(path_ + "\\Sub", KEY_WOW64_64KEY));

  // Nothing at all: the key stays, empty.
  ASSERT_EQ(registry_.ReplaceKey(path_, {}), std::nullopt);
  read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  // A key without values reads as an empty list, whereas a missing key reads as nullopt; has_value
  // tells the two apart.
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE((*read)->empty());
}

TEST_F(Win32RegistryTest, ReadKeyTakesStringsAsReadersDoAndLeavesOtherTypesOut) {
  // One value planted byte for byte. With `expected` unset, ReadKey must leave the value out and
  // still succeed for the rest of the key.
  struct Case {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
    std::optional<RegistryValue> expected;
  };
  // Adds no terminating null, so each case spells out its own. Texts with a null inside are built
  // with an explicit length, since a plain literal would end at the first null: L"abc\0def\0" with
  // length 8 keeps both halves and the last null.
  auto bytes_of = [](std::wstring_view text) {
    const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(data, data + text.size() * sizeof(wchar_t));
  };
  // A REG_SZ ends at its first null, or at its last whole character if it has none. A REG_DWORD is
  // little-endian, so the bytes 1, 2, 3, 4 give 0x04030201, and one of two bytes is no number and
  // is left out. Expandable and multiple strings are left out as well, rather than returned as
  // plain text.
  const Case cases[] = {
      {L"NoNull", REG_SZ, bytes_of(L"abc"), StringValue("NoNull", "abc")},
      {L"MoreAfterNull", REG_SZ, bytes_of(std::wstring(L"abc\0def\0", 8)), StringValue("MoreAfterNull", "abc")},
      // An odd byte count: the half character is not text.
      {L"OddSize", REG_SZ, {'a', 0, 'b'}, StringValue("OddSize", "a")},
      {L"NoData", REG_SZ, {}, StringValue("NoData", "")},
      {L"Dword", REG_DWORD, {1, 2, 3, 4}, DwordValue("Dword", 0x04030201u)},
      {L"ShortDword", REG_DWORD, {1, 2}, std::nullopt},
      {L"Expand", REG_EXPAND_SZ, bytes_of(std::wstring(L"%SystemRoot%\0", 13)), std::nullopt},
      {L"Multi", REG_MULTI_SZ, bytes_of(std::wstring(L"a\0b\0\0", 5)), std::nullopt},
      {L"Binary", REG_BINARY, {1, 2, 3}, std::nullopt},
      {L"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
  };
  std::vector<RegistryValue> expected;
  for (const Case& c : cases) {
    PlantValue(path_, KEY_WOW64_64KEY, c.name, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    if (c.expected) expected.push_back(*c.expected);
  }
  // A value longer than the first guess at its size.
  const std::wstring long_text(5000, L'长');
  // Stored as 5,001 characters with the null, 10,002 bytes.
  PlantString(path_, KEY_WOW64_64KEY, L"Long", long_text);
  expected.push_back(StringValue("Long", Narrow(long_text)));

  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(Sorted(**read), Sorted(expected));
}

// A missing key is an ordinary answer: reading succeeds with nullopt and deleting succeeds without
// doing anything. Nothing is planted in this test, so the path under "Below" lacks its parent too.
TEST_F(Win32RegistryTest, MissingKeyIsNothingAndNoError) {
  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(registry_.DeleteKey(path_), std::nullopt);
  // Its parent missing too.
  EXPECT_EQ(registry_.DeleteKey(path_ + "\\Below"), std::nullopt);
  read = registry_.ReadKey(path_ + "\\Below");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->has_value());
}

TEST_F(Win32RegistryTest, DeleteKeyRemovesEverythingBelowAndNothingBeside) {
  ASSERT_EQ(registry_.ReplaceKey(path_, {StringValue("Top", "1")}), std::nullopt);
  PlantString(path_ + "\\A", KEY_WOW64_64KEY, L"Value", L"a");
  // B holds no value, just the subkey C, so the deletion has to go down through a level that is
  // otherwise empty.
  PlantString(path_ + "\\A\\B\\C", KEY_WOW64_64KEY, L"Value", L"c");
  PlantString(path_ + "\\D", KEY_WOW64_64KEY, L"", L"d");
  // The sibling's path begins with the whole of path_, so a deletion that matched by text prefix
  // instead of by key would take it too.
  PlantString(path_ + "-sibling", KEY_WOW64_64KEY, L"Value", L"kept");

  ASSERT_EQ(registry_.DeleteKey(path_), std::nullopt);
  EXPECT_FALSE(KeyExists(path_, KEY_WOW64_64KEY));
  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(KeyExists(path_ + "-sibling", KEY_WOW64_64KEY));
  // Deleting must stop at the named key and not go on to its parent.
  EXPECT_TRUE(KeyExists(kTestRoot, KEY_WOW64_64KEY));
}

TEST_F(Win32RegistryTest, KeysLiveInThe64BitView) {
  // A key made in the 32-bit view only: whether this system keeps the two
  // views apart at all.
  const std::string probe = path_ + "-sibling";
  // Planted under the sibling's name so that path_ itself is still untouched when the real checks
  // begin; TearDown removes the sibling in both views.
  PlantString(probe, KEY_WOW64_32KEY, L"Only32", L"x");
  if (KeyExists(probe, KEY_WOW64_64KEY))
    GTEST_SKIP() << "this system shows HKLM\\SOFTWARE alike in both views; the view cannot be told apart here";

  ASSERT_EQ(registry_.ReplaceKey(path_, {StringValue("Where", "64")}), std::nullopt);
  EXPECT_TRUE(KeyExists(path_, KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(path_, KEY_WOW64_32KEY));

  // And the 32-bit view's key of the same path is neither read nor removed.
  PlantString(path_, KEY_WOW64_32KEY, L"Only32", L"x");
  // Both views now have a key at this path with different values, so a read from the wrong view
  // would return Only32 instead of Where.
  Result<std::optional<std::vector<RegistryValue>>> read = registry_.ReadKey(path_);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, std::vector<RegistryValue>{StringValue("Where", "64")});
  ASSERT_EQ(registry_.DeleteKey(path_), std::nullopt);
  EXPECT_FALSE(KeyExists(path_, KEY_WOW64_64KEY));
  // The key planted in the 32-bit view survives the deletion in the 64-bit one; TearDown clears
  // it.
  EXPECT_TRUE(KeyExists(path_, KEY_WOW64_32KEY));
}

TEST_F(Win32RegistryTest, PathsThatNameTheRootAreRefused) {
  // An empty path means the root handle itself, and the second path has an empty first part. All
  // three operations must report an error for both.
  for (const char* path : {"", "\\SOFTWARE"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(registry_.ReplaceKey(path, {StringValue("X", "y")}), std::nullopt);
    EXPECT_FALSE(registry_.ReadKey(path).ok());
    EXPECT_NE(registry_.DeleteKey(path), std::nullopt);
  }
  // A key that every Windows system has, looked up to show that the refused calls removed nothing.
  EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft", KEY_WOW64_64KEY));
}

// ---------------------------------------------------------------------------
// The service control manager

class Win32ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "OrvantoTest-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(GetCurrentProcessId());
  }
  void TearDown() override {
    // Whatever a failed test left behind, running or not.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return;
    // Null when the test already deleted its service or never made one; then there is nothing to
    // clean up.
    if (SC_HANDLE service = OpenServiceW(manager, Widen(name_).c_str(), SERVICE_STOP | DELETE)) {
      SERVICE_STATUS status{};
      // The result is ignored: a service that isn't running refuses the stop, and the deletion
      // below goes ahead either way.
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }

  // Asks the service to stop and waits until it has, as far as the service
  // control manager tells. The wait is bounded so a service that never
  // stops fails the test instead of hanging it.
  void StopTestService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr) << SystemErrorText(GetLastError());
    SC_HANDLE service = OpenServiceW(manager, Widen(name_).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    // Kept before the manager is closed, as that call may change the last error.
    const DWORD code = GetLastError();
    CloseServiceHandle(manager);
    ASSERT_NE(service, nullptr) << SystemErrorText(code);
    SERVICE_STATUS status{};
    // A successful stop request also fills `status`, so a service that has stopped by then skips
    // the loop.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << SystemErrorText(GetLastError());
    // 600 rounds of 50 ms bound the wait to about 30 seconds.
    for (int i = 0; i < 600 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
      Sleep(50);
      // When the query fails the loop ends, and the ASSERT below judges the last state received.
      if (!QueryServiceStatus(service, &status)) break;
    }
    CloseServiceHandle(service);
    // Comes after the handle is closed, since a failed ASSERT returns at once. Callers wrap this
    // helper in ASSERT_NO_FATAL_FAILURE, because that return ends the helper and not the test.
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }

  // A service that starts on demand only, registered with `command_line`.
  // Its display name is its name: display names are unique too, and only
  // the name carries this run's process id.
  void CreateTestService(const std::string& command_line) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr) << SystemErrorText(GetLastError());
    // Registering doesn't check that the program exists, so tests can use a path to nothing as
    // long as they don't expect it to start.
    SC_HANDLE service = CreateServiceW(manager, Widen(name_).c_str(), Widen(name_).c_str(), SERVICE_QUERY_STATUS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       Widen(command_line).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const DWORD code = GetLastError();
    CloseServiceHandle(manager);
    ASSERT_NE(service, nullptr) << SystemErrorText(code);
    // The handle must not stay open: a deleted service remains in the database until its last
    // handle is closed, and the queries after Delete would still find it.
    CloseServiceHandle(service);
  }

  Win32Services services_;
  std::string name_;
};

TEST_F(Win32ServicesTest, QueryGivesTheCommandLineAndDeleteRemovesTheService) {
  // Quotes, spaces, characters outside ASCII and arguments must all come back unchanged. The
  // program needn't exist, as this test doesn't start the service.
  const std::string command_line = "\"C:\\Program Files\\Orvanto Test\\服务 程序.exe\" --port 21116 -c \"a b\"";
  ASSERT_NO_FATAL_FAILURE(CreateTestService(command_line));

  Result<std::optional<ServiceState>> state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->command_line, command_line);
  EXPECT_FALSE((*state)->running);

  ASSERT_EQ(services_.Delete(name_), std::nullopt);
  state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->has_value());
  // The service is gone by now, and deleting it once more still counts as success.
  EXPECT_EQ(services_.Delete(name_), std::nullopt);
}

// service_probe.exe, built beside this test, quoted as a service's
// command line is.
std::string ServiceProbeCommandLine() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, size);
  // Cuts the file name off and keeps the last backslash: C:\out\some_test.exe becomes C:\out\, to
  // which the probe's name is added.
  directory.resize(directory.find_last_of(L'\\') + 1);
  // Without the quotes, a directory with a space in it would make the command line ambiguous.
  return "\"" + Narrow(directory + L"service_probe.exe") + "\"";
}

TEST_F(Win32ServicesTest, StartRunsTheServiceAndStartingItAgainIsNoError) {
  ASSERT_NO_FATAL_FAILURE(CreateTestService(ServiceProbeCommandLine()));
  ASSERT_EQ(services_.Start(name_), std::nullopt);
  Result<std::optional<ServiceState>> state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->has_value());
  // Queried straight after Start with no wait between, so Start has to return with the service
  // already in a state that Query reports as running.
  EXPECT_TRUE((*state)->running);
  EXPECT_EQ((*state)->command_line, ServiceProbeCommandLine());
  EXPECT_EQ(services_.Start(name_), std::nullopt);

  // Stopped before it is deleted, because a running service that is deleted stays in the database
  // until it stops, and the last query expects it gone.
  ASSERT_NO_FATAL_FAILURE(StopTestService());
  state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->has_value());
  EXPECT_FALSE((*state)->running);
  ASSERT_EQ(services_.Delete(name_), std::nullopt);
  state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->has_value());
}

TEST_F(Win32ServicesTest, DeletingAServiceMarkedForDeletionIsNoError) {
  ASSERT_NO_FATAL_FAILURE(CreateTestService("C:\\windows\\orvanto-no-such-program.exe"));
  // A handle held elsewhere keeps the marked service in the database.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr) << SystemErrorText(GetLastError());
  // Any open handle delays the removal, whatever its rights, so the right to query the status is
  // enough.
  SC_HANDLE held = OpenServiceW(manager, Widen(name_).c_str(), SERVICE_QUERY_STATUS);
  CloseServiceHandle(manager);
  ASSERT_NE(held, nullptr) << SystemErrorText(GetLastError());

  EXPECT_EQ(services_.Delete(name_), std::nullopt);
  // The service is marked but still present, so the system refuses a second deletion; Delete must
  // report that as success. Both checks are EXPECT, so the held handle is closed below even if one
  // fails.
  EXPECT_EQ(services_.Delete(name_), std::nullopt);
  CloseServiceHandle(held);
  // With the last handle closed the manager can drop the service, and the query finds nothing.
  Result<std::optional<ServiceState>> state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->has_value());
}

TEST_F(Win32ServicesTest, StartOfAMissingProgramNamesTheCall) {
  ASSERT_NO_FATAL_FAILURE(CreateTestService("C:\\windows\\orvanto-no-such-program.exe"));
  const Status started = services_.Start(name_);
  ASSERT_NE(started, std::nullopt);
  // rfind with position 0 tests just the beginning of the message: 0 means it starts with this
  // prefix, npos that it doesn't. The text after the prefix is not compared.
  EXPECT_EQ(started->message().rfind("StartServiceW " + name_ + ": ", 0), 0u) << started->message();
  Result<std::optional<ServiceState>> state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  // A failed start leaves the service registered, merely not running.
  ASSERT_TRUE(state->has_value());
  EXPECT_FALSE((*state)->running);
}

TEST_F(Win32ServicesTest, NoServiceOfTheNameIsNothingToQueryOrDelete) {
  Result<std::optional<ServiceState>> state = services_.Query(name_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->has_value());
  EXPECT_EQ(services_.Delete(name_), std::nullopt);
  // Unlike Query and Delete, Start treats a missing service as an error, and the message names the
  // opening call, as it fails before any start is tried.
  const Status started = services_.Start(name_);
  ASSERT_NE(started, std::nullopt);
  EXPECT_EQ(started->message().rfind("OpenServiceW " + name_ + ": ", 0), 0u) << started->message();
}

// ---------------------------------------------------------------------------
// The firewall

// An error of Win32Firewall: "CALL SUBJECT: TEXT (0xHHHHHHHH)", CALL one of
// the firewall calls it makes.
void ExpectNamesAFirewallCall(const std::string& message, const std::string& subject) {
  // Entries ending in "::" or "(" are beginnings that stand for any method or interface after
  // them; the others are whole names.
  static const char* const kCalls[] = {
      "CoInitializeEx",           "CoCreateInstance(NetFwPolicy2)", "INetFwPolicy2::get_Rules",
      "CoCreateInstance(NetFwRule)", "INetFwRule::",                "INetFwRules::",
      "QueryInterface(",          "IEnumVARIANT::Next",
  };
  const bool named = std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* call) {
    if (message.rfind(call, 0) != 0) return false;
    // No call name contains a space, so the first space ends the call and the subject must follow
    // at once. In "INetFwRules::Add Rule: ..." the space is at index 16, and "Rule: " is compared
    // from 17 on.
    const size_t space = message.find(' ');
    return space != std::string::npos && message.compare(space + 1, subject.size() + 2, subject + ": ") == 0;
  });
  EXPECT_TRUE(named) << message;
  // Searched from the end, as the text before the number may contain parentheses of its own.
  const size_t number = message.rfind(" (0x");
  ASSERT_NE(number, std::string::npos) << message;
  // Skips the four characters of " (0x", which leaves eight digits and the closing parenthesis:
  // "80070005)" has 9.
  const std::string hex = message.substr(number + 4);
  ASSERT_EQ(hex.size(), 9u) << message;
  EXPECT_EQ(hex.back(), ')') << message;
  // The first character that is no hex digit must be the parenthesis at index 8, so all eight
  // before it are digits; lower-case letters would fail.
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), 8u) << message;
}

// The rules compared here have distinct names, so sorting by name gives both lists the same order
// however the firewall lists them.
std::vector<FirewallRule> SortedRules(std::vector<FirewallRule> rules) {
  std::sort(rules.begin(), rules.end(), [](const FirewallRule& a, const FirewallRule& b) { return a.name < b.name; });
  return rules;
}

// Changes the ASCII letters and leaves every other byte alone, so UTF-8 text stays valid:
// "OrvantoTests-12" becomes "ORVANTOTESTS-12".
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Whatever the firewall does, a rule is either kept and read back as it
// was added, or the call that failed is named: an add that reports success
// never leaves the group without the rule.
TEST(Win32FirewallTest, RulesAreKeptAndRemovedOrTheFailedCallIsNamed) {
  Win32Firewall firewall;
  const std::string run = std::to_string(GetCurrentProcessId());
  // The process id in the group and in the rule names keeps this run's rules apart from those of
  // another run.
  const std::string group = "OrvantoTests-" + run;
  // The first two share a port and differ in protocol, and the third has a port range, so each
  // field must be read back for its own rule.
  const std::vector<FirewallRule> rules = {
      {"Orvanto 测试 TCP " + run, group, FirewallRule::Protocol::kTcp, "21116"},
      {"Orvanto 测试 UDP " + run, group, FirewallRule::Protocol::kUdp, "21116"},
      {"Orvanto 测试 范围 " + run, group, FirewallRule::Protocol::kTcp, "21114-21119"},
  };
  // Its destructor runs on every way out of the test, including the early returns of ASSERT and
  // GTEST_SKIP. It holds references, so it has to be declared after the firewall and the group,
  // which then outlive it.
  struct Cleanup {
    Win32Firewall& firewall;
    const std::string& group;
    ~Cleanup() { firewall.RemoveGroup(group); }
  } cleanup{firewall, group};

  const Status added = firewall.AddInboundAllowRule(rules[0]);
  // A Status holds an error or nothing, so this is the branch for a failed add. Reading and
  // removing may then either work, with no rule found, or fail with an error that names the call
  // and the group.
  if (added) {
    ExpectNamesAFirewallCall(added->message(), rules[0].name);
    Result<std::vector<FirewallRule>> read = firewall.RulesOfGroup(group);
    if (read)
      EXPECT_EQ(*read, std::vector<FirewallRule>{});
    else
      ExpectNamesAFirewallCall(read.error().message(), group);
    const Status removed = firewall.RemoveGroup(group);
    if (removed) ExpectNamesAFirewallCall(removed->message(), group);
    GTEST_SKIP() << "this system's firewall keeps no rules, so none is read back or removed here. Adding: "
                 << added->message() << "; reading: " << (read ? "no rules" : read.error().message())
                 << "; removing: " << (removed ? removed->message() : "no error");
  }
  // The first rule was accepted, so from here on a failure is a failure of the test and no longer
  // a reason to skip.
  for (size_t i = 1; i < rules.size(); ++i) ASSERT_EQ(firewall.AddInboundAllowRule(rules[i]), std::nullopt);

  // The group in another letter case finds the same rules.
  Result<std::vector<FirewallRule>> read = firewall.RulesOfGroup(Upper(group));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(SortedRules(*read), SortedRules(rules));

  // Removed by the upper-case name and read back by the original one, so removal has to ignore
  // letter case as well.
  ASSERT_EQ(firewall.RemoveGroup(Upper(group)), std::nullopt);
  read = firewall.RulesOfGroup(group);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::vector<FirewallRule>{});
  // Removing a group that has no rules left is no error.
  EXPECT_EQ(firewall.RemoveGroup(group), std::nullopt);
}

TEST(Win32FirewallTest, AnEmptyGroupIsRefused) {
  // Every rule without a group would be in it; nothing reaches the firewall.
  Win32Firewall firewall;
  // The rule is complete apart from its group, so the empty group is what must be refused. Reading
  // and removing have to refuse it too.
  EXPECT_NE(firewall.AddInboundAllowRule({"Orvanto 无组", "", FirewallRule::Protocol::kTcp, "21116"}), std::nullopt);
  EXPECT_FALSE(firewall.RulesOfGroup("").ok());
  EXPECT_NE(firewall.RemoveGroup(""), std::nullopt);
}

}  // namespace
}  // namespace orvanto
