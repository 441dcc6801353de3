// The machine services' contract, the same bodies for every backend.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/Sync.h"
#include "tests/platform/MachineContract.h"

namespace zentrel::platform::contract {
namespace {

constexpr std::uint32_t kShareRw = kShareRead | kShareWrite;
// Long enough that only a cancellation ends a read within a test's life.
constexpr std::uint32_t kNeverMs = 600000;

// What one read gave. `bytes` has just the count the machine reported, so it is empty both for a
// zero-byte message and for a read that got nothing; `result` tells the two apart.
struct ReadOutcome {
  ReadResult result;
  std::string bytes;
};

// Results are compared as words so that a failed expectation prints "timed out" rather than a
// number. The switch has no default, which lets a compiler warn when an enumerator is added
// without a word here.
std::string Describe(ReadResult result) {
  switch (result) {
    case ReadResult::kOk:
      return "ok";
    case ReadResult::kFailed:
      return "failed";
    case ReadResult::kTimedOut:
      return "timed out";
    case ReadResult::kCancelled:
      return "cancelled";
    case ReadResult::kAbandoned:
      return "abandoned";
  }
  return "?";
}

// Uses the machine that the fixture's SetUp installed, not a fixture member, so a lambda on
// another thread can call it as well. The extra byte keeps the buffer non-empty when `size` is 0.
// The string is built from the reported count, so NULs inside a piece are kept.
ReadOutcome Read(Handle handle, std::uint32_t size, std::uint32_t timeoutMs) {
  std::vector<char> buffer(size + 1);
  std::uint32_t bytes = 0;
  const ReadResult result = machine().ReadFile(handle, buffer.data(), size, bytes, timeoutMs);
  return {result, std::string(buffer.data(), bytes)};
}

// Adds a fresh pipe to each test. The base SetUp runs first because it makes the backend that
// creates the pipe, and TearDown goes the other way, so the pipe is gone before its backend.
// Handles that are locals of a test body close before either.
class PipeContract : public MachineContract {
 protected:
  void SetUp() override {
    MachineContract::SetUp();
    pipe_ = backend().CreatePipe();
  }
  void TearDown() override {
    pipe_.reset();
    MachineContract::TearDown();
  }

  // The pipe, for reading and writing (a handle that reads its pieces one
  // by one must be able to say so).
  UniqueHandle Open(std::uint32_t flags = Machine::kOpenOverlapped) {
    return OpenOn(*pipe_, kGenericRead | kGenericWrite, flags);
  }

  // Prepare is called only for a handle opened with write access, since the mode that reads piece
  // by piece has to be set through the handle itself. One opened with kGenericRead alone stays
  // unprepared, so don't rely on it to keep pieces apart. A failed open is returned as it is, and
  // the caller checks valid().
  UniqueHandle OpenOn(PipeEnd& end, std::uint32_t access, std::uint32_t flags = Machine::kOpenOverlapped) {
    UniqueHandle handle(machine().CreateFile(end.path(), access, kShareRw, flags));
    if (handle.valid() && (access & kGenericWrite) != 0) end.Prepare(handle.get());
    return handle;
  }

  PipeEnd& pipe() { return *pipe_; }

 private:
  std::unique_ptr<PipeEnd> pipe_;
};

// All three pieces are sent before the first read, so the pipe must queue them and keep their
// borders. Each read has room for 64 bytes: if pieces were joined, the first would return 18 bytes
// (14 + 4) instead of 14.
TEST_P(PipeContract, AReadGetsEachPieceWholeAndAnEmptyPieceAsZeroBytes) {
  UniqueHandle in = Open();
  ASSERT_TRUE(in.valid());
  pipe().Send("OK:{I1D0T1N05}");
  pipe().Send("AT+O");
  pipe().Send("");
  struct {
    const char* comment;
    std::uint32_t size;
    std::string bytes;
  } const reads[] = {
      {"the first piece, whole", 64, "OK:{I1D0T1N05}"},
      {"the second piece alone", 64, "AT+O"},
      {"the zero-byte piece", 64, ""},
  };
  for (const auto& row : reads) {
    const ReadOutcome read = Read(in.get(), row.size, 1000);
    EXPECT_EQ(Describe(read.result), "ok") << row.comment;
    EXPECT_EQ(read.bytes, row.bytes) << row.comment;
  }
}

TEST_P(PipeContract, APieceLongerThanTheReadLeavesItsRestForTheNext) {
  UniqueHandle in = Open();
  pipe().Send("abcdef");
  // Three of the six bytes fit. Windows reports such a cut message as ERROR_MORE_DATA, but the
  // contract wants a plain "ok" with the rest, "def", left for the next read.
  const ReadOutcome first = Read(in.get(), 3, 1000);
  EXPECT_EQ(Describe(first.result), "ok");
  EXPECT_EQ(first.bytes, "abc");
  EXPECT_EQ(Read(in.get(), 64, 1000).bytes, "def");
}

TEST_P(PipeContract, AWriteReachesTheFarEndInOnePiece) {
  UniqueHandle out = Open();
  const std::uint8_t frame[8] = {0, 0, 'C', 0, 0, 0, 0, 0};
  std::uint32_t written = 0;
  ASSERT_TRUE(machine().WriteFile(out.get(), frame, sizeof frame, written));
  EXPECT_EQ(written, 8u);
  // The frame is mostly zero bytes, so the expected string is built with an explicit length; built
  // from a plain C string it would be empty.
  EXPECT_EQ(pipe().Receive(), std::string(reinterpret_cast<const char*>(frame), sizeof frame));
}

TEST_P(PipeContract, ReadsAndWritesNeedTheirAccess) {
  UniqueHandle writeOnly = OpenOn(pipe(), kGenericWrite);
  ASSERT_TRUE(writeOnly.valid());
  std::uint32_t bytes = 0;
  char buffer[8];
  // Nothing was sent and the time-out is 0, so this also shows that missing access is told apart
  // from an empty pipe: "failed", not "timed out".
  EXPECT_EQ(Describe(machine().ReadFile(writeOnly.get(), buffer, sizeof buffer, bytes, 0)), "failed");
  // A second pipe, because writeOnly stays open to the end of the test and the contract doesn't
  // say that one pipe takes two opens at once.
  const std::unique_ptr<PipeEnd> other = backend().CreatePipe();
  UniqueHandle readOnly = OpenOn(*other, kGenericRead);
  ASSERT_TRUE(readOnly.valid());
  EXPECT_FALSE(machine().WriteFile(readOnly.get(), "x", 1, bytes));
}

TEST_P(PipeContract, AReadWaitsAtMostItsTimeOut) {
  UniqueHandle in = Open();
  constexpr std::uint32_t kTimeoutMs = 200;
  const std::uint64_t before = machine().TickCountMs();
  EXPECT_EQ(Describe(Read(in.get(), 64, kTimeoutMs).result), "timed out");
  // The machine's clock counts in steps of its own (about 16 ms on Windows).
  EXPECT_GE(machine().TickCountMs() - before + 20, kTimeoutMs) << "it waited";
  // The pipe is still good: the next piece is read whole.
  pipe().Send("AT+O");
  EXPECT_EQ(Read(in.get(), 64, 1000).bytes, "AT+O");
}

TEST_P(PipeContract, CancelIoFromAnotherThreadEndsARead) {
  UniqueHandle in = Open();
  // The other thread gets the plain handle value; `in` keeps ownership and has to outlive the
  // read.
  const Handle handle = in.get();
  auto read = std::async(std::launch::async, [handle] { return Read(handle, 64, kNeverMs).result; });
  // Again until the read ends: a cancellation only meets a read in flight.
  const auto giveUp = platform::SteadyNow() + std::chrono::seconds(20);
  // Each turn gives the read 5 ms to end and then cancels again, since the first CancelIo may come
  // before the thread has started its read. The limit of 20 s is far below the read's own 600 s,
  // so a read that ends in this loop did not time out.
  while (read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         platform::SteadyNow() < giveUp) {
    machine().CancelIo(handle);
  }
  ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "CancelIo did not end it";
  EXPECT_EQ(Describe(read.get()), "cancelled");
  pipe().Send("AT+O");
  EXPECT_EQ(Read(handle, 64, 1000).bytes, "AT+O") << "a cancelled read takes nothing with it";
}

// Without the overlapped flag a read ignores its time-out: it waits for data.
TEST_P(PipeContract, AReadWithoutTheOverlappedFlagWaitsForData) {
  UniqueHandle in = Open(0);
  constexpr std::uint32_t kTimeoutMs = 20;
  const Handle handle = in.get();
  auto read = std::async(std::launch::async, [handle] { return Read(handle, 64, kTimeoutMs); });
  // 200 ms on the machine's clock, against the 20 ms the read was given.
  const std::uint64_t until = machine().TickCountMs() + 10 * kTimeoutMs;
  while (machine().TickCountMs() < until) platform::SleepFor(std::chrono::milliseconds(1));
  EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ten times its time-out";
  // Must come before read.get(), which would otherwise wait for a read that nothing ends.
  pipe().Send("AT+O");
  const ReadOutcome outcome = read.get();
  EXPECT_EQ(Describe(outcome.result), "ok");
  EXPECT_EQ(outcome.bytes, "AT+O");
}

// A broken pipe has to be told apart from a quiet one: the read has a second to wait but must
// report "failed", not "timed out". The handle opened earlier stays valid as an object; only its
// use fails.
TEST_P(PipeContract, OnceTheFarEndIsGoneReadsAndOpensFail) {
  UniqueHandle in = Open();
  pipe().Break();
  EXPECT_EQ(Describe(Read(in.get(), 64, 1000).result), "failed");
  EXPECT_FALSE(Open().valid());
}

TEST_P(MachineContract, AMissingDeviceDoesNotOpen) {
  EXPECT_EQ(machine().CreateFile("\\\\.\\pipe\\zentrel-no-such-pipe", kGenericRead, kShareRw, 0),
            kInvalidHandle);
  // Asked straight after the failed open, because a later call may replace the error.
  EXPECT_EQ(machine().LastError(), kErrorFileNotFound);
}

TEST_P(MachineContract, OpensOfOneObjectCheckEachOthersSharing) {
  const std::string path = backend().SharedObjectPath();
  UniqueHandle reader(machine().CreateFile(path, kGenericRead, kShareRead, 0));
  ASSERT_TRUE(reader.valid());
  // Sharing is checked both ways: this open asks only for reading, which the reader shares, and
  // itself shares the reading that the reader has. The temporary handle closes at the end of the
  // statement, so the next open meets the reader alone.
  EXPECT_TRUE(UniqueHandle(machine().CreateFile(path, kGenericRead, kShareRw, 0)).valid());
  // Fails on the write access, which the reader does not share, however much this open shares
  // itself.
  EXPECT_FALSE(UniqueHandle(machine().CreateFile(path, kGenericRead | kGenericWrite, kShareRw, 0)).valid());
  EXPECT_EQ(machine().LastError(), kErrorSharingViolation);
}

TEST_P(MachineContract, AVolumeOpensForReading) {
  const std::string volume = backend().VolumePath();
  if (volume.empty()) GTEST_SKIP() << "no volume here";
  UniqueHandle handle(machine().CreateFile(volume, kGenericRead, kShareRw | kShareDelete, 0));
  EXPECT_TRUE(handle.valid()) << volume << ": error " << machine().LastError();
}

TEST_P(MachineContract, TheStorageRequestsMoveTheTray) {
  if (const std::string why = backend().CannotEject(); !why.empty()) GTEST_SKIP() << why;
  UniqueHandle volume(machine().CreateFile(backend().VolumePath(), kGenericRead, kShareRw | kShareDelete, 0));
  std::uint32_t returned = 0;
  // Eject goes first so that the load has a tray to bring back in. Only the success of the
  // requests is checked, not where the tray ends up, and a handle opened for reading is enough for
  // both.
  EXPECT_TRUE(machine().DeviceIoControl(volume.get(), kIoctlStorageEjectMedia, nullptr, 0, 0, returned));
  EXPECT_TRUE(machine().DeviceIoControl(volume.get(), kIoctlStorageLoadMedia, nullptr, 0, 0, returned));
}

TEST_P(MachineContract, TheUsbHubsAreListed) {
  if (const std::string why = backend().CannotListUsbHubs(); !why.empty()) GTEST_SKIP() << why;
  UniqueHandle set(machine().OpenDeviceInterfaceSet(kGuidDevInterfaceUsbHub));
  ASSERT_TRUE(set.valid());
  std::string path;
  // Index 0 has to exist, so this test needs at least one hub on the machine.
  EXPECT_EQ(machine().DeviceInterfacePath(set.get(), 0, path), EnumResult::kOk);
  EXPECT_FALSE(path.empty());
}

// --- Registry ---------------------------------------------------------------------

class RegistryContract : public MachineContract {
 protected:
  // The values and subkeys are written before the machine opens the key. "WithNul" is given its
  // length of 7, as the literal alone would stop at the NUL and store 6 bytes.
  void SetUp() override {
    MachineContract::SetUp();
    backend().WriteValue("WithNul", kRegSz, std::string("Tarrow\0", 7));
    backend().WriteValue("WithoutNul", kRegSz, "AlxUsb");
    backend().WriteValue("Empty", kRegBinary, "");
    backend().CreateSubKey("Beta");
    backend().CreateSubKey("Alpha");
    ASSERT_EQ(machine().RegOpenKey(backend().registryRoot(), backend().registryPath(), key_), kErrorSuccess);
  }
  void TearDown() override {
    // After a failed ASSERT in SetUp the test body is skipped but TearDown still runs, so key_ may
    // still be 0, which means not opened.
    if (key_ != 0) machine().RegCloseKey(key_);
    MachineContract::TearDown();
  }
  RegKey key_ = 0;
};

TEST_P(RegistryContract, ValuesComeBackAsStored) {
  struct {
    const char* comment;
    const char* name;
    std::uint32_t bufferSize;
    bool nullData;
    long result;
    std::uint32_t size;
    std::string bytes;
  } const cases[] = {
      {"fits with its NUL", "WithNul", 16, false, kErrorSuccess, 7, std::string("Tarrow\0", 7)},
      {"one byte short", "WithNul", 6, false, kErrorMoreData, 7, ""},
      {"the length alone", "WithNul", 0, true, kErrorSuccess, 7, ""},
      {"an empty value", "Empty", 16, false, kErrorSuccess, 0, ""},
      {"a missing value", "Missing", 16, false, kErrorFileNotFound, 16, ""},
  };
  for (const auto& row : cases) {
    char buffer[16] = {};
    std::uint32_t type = 0;
    // In and out: the buffer's room before the call, the value's full length after it. With 6
    // bytes of room for the 7-byte value the call gives kErrorMoreData and sets 7, so a caller
    // knows what to allocate.
    std::uint32_t size = row.bufferSize;
    EXPECT_EQ(machine().RegQueryValue(key_, row.name, type, row.nullData ? nullptr : buffer, size),
              row.result)
        << row.comment;
    // For a missing value the contract leaves the size open, so the 16 in that row is not
    // compared.
    if (row.result != kErrorFileNotFound) {
      EXPECT_EQ(size, row.size) << row.comment;
    }
    // The buffer counts only after a success that was given one; the empty `bytes` of the "one
    // byte short" and "the length alone" rows are not compared.
    if (row.result == kErrorSuccess && !row.nullData) {
      EXPECT_EQ(std::string(buffer, size), row.bytes) << row.comment;
    }
  }
}

TEST_P(RegistryContract, AStringStoredWithoutItsNulComesBackWithout) {
  if (const std::string why = backend().KeepsNoStringWithoutNul(); !why.empty()) GTEST_SKIP() << why;
  char buffer[16] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(machine().RegQueryValue(key_, "WithoutNul", type, buffer, size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(std::string(buffer, size), "AlxUsb");
}

TEST_P(RegistryContract, SubkeysAreEnumeratedByIndex) {
  char name[16];
  std::vector<std::string> names;
  // Stops at the first result that isn't success, whatever it is; the check of index 2 below makes
  // sure that the end is reported as kErrorNoMoreItems.
  for (std::uint32_t index = 0; machine().RegEnumKey(key_, index, name, sizeof name) == kErrorSuccess;
       ++index) {
    names.emplace_back(name);
  }
  // The contract promises no order of enumeration, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(machine().RegEnumKey(key_, 2, name, sizeof name), kErrorNoMoreItems);
  // Three bytes are too few whichever subkey comes first: "Beta" needs 5 with its NUL, "Alpha" 6.
  EXPECT_EQ(machine().RegEnumKey(key_, 0, name, 3), kErrorMoreData) << "five characters need six bytes";
}

// --- Events and time ----------------------------------------------------------------

TEST_P(MachineContract, AnEventIsAutoResetAndItsWaitIsTimed) {
  UniqueHandle event(machine().CreateEvent());
  ASSERT_TRUE(event.valid());
  const std::uint64_t before = machine().TickCountMs();
  EXPECT_EQ(machine().WaitForSingleObject(event.get(), 100), WaitResult::kTimedOut);
  EXPECT_GE(machine().TickCountMs() - before + 20, 100u);
  // Set while nobody waits: the event must stay signalled until the next wait takes it, and that
  // wait resets it, so the one after it times out at once.
  EXPECT_TRUE(machine().SetEvent(event.get()));
  EXPECT_EQ(machine().WaitForSingleObject(event.get(), 100), WaitResult::kSignalled);
  EXPECT_EQ(machine().WaitForSingleObject(event.get(), 0), WaitResult::kTimedOut) << "reset by the wait";
  // The value is kept to try the handle after closing. Create nothing between the reset and the
  // wait, since the system may give the same value to a new object.
  const Handle closed = event.get();
  event.reset();
  EXPECT_EQ(machine().WaitForSingleObject(closed, 0), WaitResult::kFailed);
}

TEST_P(MachineContract, TheClockNeverGoesBack) {
  std::uint64_t last = machine().TickCountMs();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = machine().TickCountMs();
    // Equal readings are fine, as the clock moves in steps and many calls can fall within one.
    ASSERT_GE(now, last);
    last = now;
  }
}

// Ends each test's name with the backend's, such as "Simulated", where GoogleTest would put an
// index. GoogleTest takes only letters, digits and underscores here, and each name once per suite.
std::string RowName(const ::testing::TestParamInfo<NamedBackend>& info) {
  return info.param.name;
}

// A TEST_P runs only through an instantiation of its own fixture, so a new fixture needs its line
// here too. Backends() yields just names and factories; SetUp calls the factory, which gives each
// test its own backend.
INSTANTIATE_TEST_SUITE_P(Backends, MachineContract, ::testing::ValuesIn(Backends()), RowName);
INSTANTIATE_TEST_SUITE_P(Backends, PipeContract, ::testing::ValuesIn(Backends()), RowName);
INSTANTIATE_TEST_SUITE_P(Backends, RegistryContract, ::testing::ValuesIn(Backends()), RowName);

}  // namespace
}  // namespace zentrel::platform::contract
