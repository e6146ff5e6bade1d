// "dtb=" files from the load options: every form a name can take, the
// gathering of several files into one page buffer and its growth, the two
// address limits, and what each failure prints, returns and releases.

#include "efi/dtb_files.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"
#include "fake_file_system.h"

namespace {

// Preset in both outputs to show whether they were written. It differs from 0, which is what a
// successful run without any file stores.
constexpr uint32_t untouched = 0xdeadbeef;
// The highest 32-bit address. As both soft and hard limit it leaves the buffer free to lie
// anywhere the 32-bit address output can express.
constexpr uint32_t no_limit = 0xffffffffu;
constexpr CHAR16 dtb_word[] = u"dtb=";
// Four units of two bytes each; the closing NUL of dtb_word is not part of the word.
constexpr int32_t dtb_word_bytes = 8;

// Seed 1 gives 1, 14, 27 and so on, modulo 256. As 13 is odd, the pattern repeats only after 256
// bytes, so shifted or swapped data is noticed; different seeds tell the files apart.
std::vector<uint8_t> bytes_of(uint32_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Fixture for load_option_files. A test adds files to the fake volume, sets the options through
// run(), and then compares the names opened, the gathered bytes, the console text and what is
// still allocated or open.
class EfiDtbFiles : public ::testing::Test {
 protected:
  fake_volume* volume = nullptr;
  uint32_t address = untouched;
  uint32_t size = untouched;

  // Tests that loop over rows call this again for each row, so that the volume, the call counts
  // and both outputs start afresh.
  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
    // The volume belongs on the device the image was loaded from, because that handle is where the
    // file system is looked up.
    volume = fake_add_volume(fake_loaded_image()->DeviceHandle);
    address = size = untouched;
  }

  EFI_STATUS run(const std::u16string& options, uint32_t soft = no_limit, uint32_t hard = no_limit) {
    fake_set_load_options(options);
    return run_as_set(soft, hard);
  }

  // Leaves the load options alone, for tests that set the pointer and the byte count themselves.
  EFI_STATUS run_as_set(uint32_t soft = no_limit, uint32_t hard = no_limit) {
    return load_option_files(fake_loaded_image(), dtb_word, dtb_word_bytes, soft, hard, &address, &size);
  }

  // Meant for use after a successful run: address 0 stands for "no buffer", but the untouched
  // value would be taken as a real address.
  std::vector<uint8_t> buffer() const {
    if (address == 0) return {};
    const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    return std::vector<uint8_t>(start, start + size);
  }

  // Everything opened is closed again.
  void expect_closed(const std::string& what) const { EXPECT_EQ(volume->live_handles, 0u) << what; }
};

// A missing output or an empty word is refused first, before the options are searched, the
// firmware is asked or the other output is written.
TEST_F(EfiDtbFiles, NullOutputs) {
  fake_set_load_options(u"dtb=a");
  EXPECT_EQ(load_option_files(fake_loaded_image(), dtb_word, dtb_word_bytes, no_limit, no_limit, nullptr, &size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(fake_loaded_image(), dtb_word, dtb_word_bytes, no_limit, no_limit, &address, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(fake_loaded_image(), dtb_word, 0, no_limit, no_limit, &address, &size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, untouched);
  EXPECT_EQ(size, untouched);
  EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 0u);
  EXPECT_EQ(fake_console_text(), "");
}

struct absent_case {
  const char* what;
  std::u16string options;
};

// A word counts only if at least one unit follows it, so "dtb=" at the very end is no request for
// a file, whereas "dtb=\n" in NameForms is one with an empty name. Having nothing to load is a
// success with address and size 0, and the file system is not even looked up.
TEST_F(EfiDtbFiles, NoNameNoFirmwareCall) {
  const absent_case cases[] = {
      {"empty", u""},
      {"other options", u"console=ttyAMA0 root=/dev/vda"},
      {"the word is the last four units", u"root=/dev/vda dtb="},
      {"the word alone", u"dtb="},
      {"upper case", u"DTB=a"},
      {"a word cut short", u"dtb"},
  };
  for (const absent_case& c : cases) {
    SetUp();
    EXPECT_EQ(run(c.options), EFI_SUCCESS) << c.what;
    EXPECT_EQ(address, 0u) << c.what;
    EXPECT_EQ(size, 0u) << c.what;
    EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 0u) << c.what;
    EXPECT_EQ(volume->volume_opens, 0u) << c.what;
    EXPECT_EQ(fake_console_text(), "") << c.what;
  }
}

struct name_case {
  const char* what;
  std::u16string options;
  // The names as the volume must see them, after separators were converted, in the order they are
  // opened.
  std::vector<std::u16string> names;
};

// Separators at the start are skipped and later slashes become backslashes. A name ends at a
// blank, line feed or NUL, or after 255 units, and the search goes on from there. In the row of
// 300 units the 45 left after the cut are "dtb=c" and 40 'm', so they yield a second name; 45
// units of 'r' contain no word and yield none. In "dtbdtb=a" the search must start over inside the
// failed match.
TEST_F(EfiDtbFiles, NameForms) {
  const std::u16string long_name(255, u'n');
  const name_case cases[] = {
      {"one name", u"dtb=a", {u"a"}},
      {"needs no boundary in front", u"xdtb=a", {u"a"}},
      {"after other options", u"quiet dtb=board.dtb root=/dev/vda", {u"board.dtb"}},
      {"leading slashes skipped, later ones turned", u"dtb=/boot/board.dtb", {u"boot\\board.dtb"}},
      {"mixed leading separators", u"dtb=\\/\\a/b\\c", {u"a\\b\\c"}},
      {"only separators", u"dtb=//", {u""}},
      {"blank right after the word", u"dtb= a", {u""}},
      {"line feed right after the word", u"dtb=\n", {u""}},
      {"NUL right after the word", std::u16string(u"dtb=\0", 5), {u""}},
      {"two names", u"dtb=a dtb=b", {u"a", u"b"}},
      {"line feed ends a name", u"dtb=a\ndtb=b", {u"a", u"b"}},
      {"NUL ends a name", std::u16string(u"dtb=a\0dtb=b", 11), {u"a", u"b"}},
      {"a tab does not end a name", u"dtb=a\tb", {u"a\tb"}},
      {"a comma does not end a name", u"dtb=a,dtb=b", {u"a,dtb=b"}},
      {"the word inside a name", u"dtb=dtb=a", {u"dtb=a"}},
      {"repeated start", u"dtbdtb=a", {u"a"}},
      {"non-ASCII units", u"dtb=\u00e9\u4e2d", {u"\u00e9\u4e2d"}},
      {"a name of 255 units", u"dtb=" + long_name, {long_name}},
      {"a name of 300 units is cut after 255",
       u"dtb=" + long_name + u"dtb=c" + std::u16string(40, u'm'),
       {long_name, u"c" + std::u16string(40, u'm')}},
      {"the rest of a cut name is no name of its own", u"dtb=" + long_name + std::u16string(45, u'r'), {long_name}},
  };
  for (const name_case& c : cases) {
    SetUp();
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.names.size(); i++) {
      // The files are 10, 11 and so on bytes long and differ in seed, so a wrong order or a file
      // loaded twice changes the result.
      std::vector<uint8_t> content = bytes_of(10 + i, static_cast<uint8_t>(i));
      // Rows that expect an empty name get a file of that name too, so the open succeeds and the
      // name is recorded.
      fake_add_file(volume, c.names[i], content);
      expected.insert(expected.end(), content.begin(), content.end());
    }
    ASSERT_EQ(run(c.options), EFI_SUCCESS) << c.what;
    EXPECT_EQ(volume->opened, c.names) << c.what;
    EXPECT_EQ(buffer(), expected) << c.what;
    EXPECT_EQ(size, expected.size()) << c.what;
    // Several names share one opened volume.
    EXPECT_EQ(volume->volume_opens, 1u) << c.what;
    for (UINT64 mode : volume->open_modes) EXPECT_EQ(mode, EFI_FILE_MODE_READ) << c.what;
    expect_closed(c.what);
    EXPECT_EQ(fake_console_text(), "") << c.what;
  }
}

TEST_F(EfiDtbFiles, NothingPastTheOptionsIsRead) {
  // The buffer goes on past LoadOptionsSize.
  static const CHAR16 text[] = u"dtb=abc";
  fake_add_file(volume, u"a", bytes_of(5, 1));
  fake_add_file(volume, u"ab", bytes_of(5, 2));
  fake_loaded_image()->LoadOptions = const_cast<CHAR16*>(text);
  // Ten bytes cover "dtb=a". Both "a" and "ab" exist, so reading one unit too many would open the
  // wrong file instead of just failing.
  fake_loaded_image()->LoadOptionsSize = 10;
  ASSERT_EQ(run_as_set(), EFI_SUCCESS);
  EXPECT_EQ(volume->opened, std::vector<std::u16string>{u"a"});

  SetUp();
  fake_loaded_image()->LoadOptions = const_cast<CHAR16*>(text);
  // Eight bytes cover only the word. The 'a' behind it in memory must not count as the start of a
  // name.
  fake_loaded_image()->LoadOptionsSize = 8;
  ASSERT_EQ(run_as_set(), EFI_SUCCESS);
  EXPECT_TRUE(volume->opened.empty());

  // An odd byte count drops the last byte: "dtb=ab" plus one byte of "c".
  SetUp();
  fake_add_file(volume, u"ab", bytes_of(5, 2));
  fake_loaded_image()->LoadOptions = const_cast<CHAR16*>(text);
  // 13 / 2 gives six whole units, "dtb=ab".
  fake_loaded_image()->LoadOptionsSize = 13;
  ASSERT_EQ(run_as_set(), EFI_SUCCESS);
  EXPECT_EQ(volume->opened, std::vector<std::u16string>{u"ab"});
}

struct growth_case {
  const char* what;
  std::vector<uint32_t> sizes;
  uint32_t allocations;  // AllocatePages calls
  uint32_t pages;        // of the final buffer, 0 for none
};

// The buffer is sized in 4096-byte pages for the total so far. Growing takes a new, larger buffer
// and releases the old one, so each growth is one more AllocatePages call. Three files of 3000
// bytes reach 3000, 6000 and 9000 bytes, that is 1, 2 and 3 pages with a call for each. An empty
// file needs no room: {4096, 0} stays at one page, and {0, 0} allocates nothing.
TEST_F(EfiDtbFiles, OneBufferGrowingByPages) {
  const growth_case cases[] = {
      {"two files in one page", {100, 200}, 1, 1},
      {"the second crosses into a second page", {100, 5000}, 2, 2},
      {"exactly one page, then nothing", {4096, 0}, 1, 1},
      {"one page and a byte", {4096, 1}, 2, 2},
      {"every file empty", {0, 0}, 0, 0},
      {"an empty file first", {0, 10}, 1, 1},
      {"three files, growing twice", {3000, 3000, 3000}, 3, 3},
  };
  for (const growth_case& c : cases) {
    SetUp();
    std::u16string options;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      const std::u16string name = ascii("f" + std::to_string(i));
      const std::vector<uint8_t> content = bytes_of(c.sizes[i], static_cast<uint8_t>(i * 50));
      fake_add_file(volume, name, content);
      expected.insert(expected.end(), content.begin(), content.end());
      // The blank ends the name, so the next "dtb=" is found as a word of its own.
      options += u"dtb=" + name + u" ";
    }
    ASSERT_EQ(run(options), EFI_SUCCESS) << c.what;
    EXPECT_EQ(size, expected.size()) << c.what;
    // Compares across the file boundaries, so bytes lost while moving to a larger buffer are
    // noticed.
    EXPECT_EQ(buffer(), expected) << c.what;
    EXPECT_EQ(fake_call_count(fake_service::AllocatePages), c.allocations) << c.what;
    const std::vector<fake_allocation> live = fake_live_allocations();
    if (c.pages == 0) {
      EXPECT_EQ(address, 0u) << c.what;
      EXPECT_TRUE(live.empty()) << c.what;
    } else {
      // The outgrown buffers must be gone; what remains is the one handed to the caller.
      ASSERT_EQ(live.size(), 1u) << c.what;
      EXPECT_EQ(live[0].address, address) << c.what;
      EXPECT_EQ(live[0].pages, c.pages) << c.what;
      EXPECT_EQ(live[0].type, EfiLoaderData) << c.what;
    }
    expect_closed(c.what);
  }
}

TEST_F(EfiDtbFiles, ReadsInPieces) {
  fake_file& file = fake_add_file(volume, u"a", bytes_of(5000, 9));
  // The file hands out at most 1000 bytes per read, so the loader has to continue where the last
  // read stopped.
  file.read_chunk = 1000;
  ASSERT_EQ(run(u"dtb=a"), EFI_SUCCESS);
  EXPECT_EQ(buffer(), bytes_of(5000, 9));
  // 5000 / 1000 = 5: once the reported size has arrived, no further read is made to look for the
  // end of the file.
  EXPECT_EQ(file.reads, 5u);
}

struct limit_case {
  const char* what;
  bool soft_below_ram;  // soft limit under the RAM, so no page fits below it
  bool soft_above_hard;
  uint32_t allocations;
};

TEST_F(EfiDtbFiles, SoftLimitThenHardLimit) {
  const limit_case cases[] = {
      {"soft limit full: retried under the hard one", true, false, 2},
      {"soft limit not below the hard one: hard only", false, true, 1},
  };
  for (const limit_case& c : cases) {
    SetUp();
    const uint32_t ram = static_cast<uint32_t>(fake_ram_base());
    const uint32_t hard = ram + 0x100000;
    // One below the RAM leaves no page under the soft limit, so the first try fails with
    // EFI_OUT_OF_RESOURCES and the second uses the hard limit. With no_limit the soft limit is
    // above the hard one, and a single try under the hard limit is enough.
    const uint32_t soft = c.soft_below_ram ? ram - 1 : (c.soft_above_hard ? no_limit : hard);
    fake_add_file(volume, u"a", bytes_of(0x1800, 3));
    ASSERT_EQ(run(u"dtb=a", soft, hard), EFI_SUCCESS) << c.what;
    EXPECT_EQ(fake_call_count(fake_service::AllocatePages), c.allocations) << c.what;
    // 0x1800 bytes occupy two pages, so the whole 0x2000 must lie below the limit, not just the
    // data. The sum is done in 64 bits so that it cannot wrap.
    EXPECT_LE(uint64_t{address} + 0x2000, hard) << c.what;
  }

  // Only EFI_OUT_OF_RESOURCES under the soft limit leads to a second try.
  SetUp();
  fake_add_file(volume, u"a", bytes_of(10, 3));
  // The error comes back unchanged and after one call, although the hard limit would have left
  // room for another try.
  fake_fail_call(fake_service::AllocatePages, 1, EFI_NOT_FOUND);
  EXPECT_EQ(run(u"dtb=a", fake_ram_base() + 0x100000, no_limit), EFI_NOT_FOUND);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePages), 1u);
}

// A file set-up and what load_option_files makes of it.
struct failure_case {
  const char* what;
  std::u16string options;
  // A plain function pointer, so the lambdas in the table capture nothing and get the row's fresh
  // volume as their argument.
  void (*arrange)(fake_volume* volume);
  EFI_STATUS expected;
  std::string message;
};

// The sizes put "a" into one page and make "b" grow the buffer to two (5100 bytes). An error at
// "b" therefore happens while memory is already held and has to be released.
void two_good_files(fake_volume* volume) {
  fake_add_file(volume, u"a", bytes_of(100, 1));
  fake_add_file(volume, u"b", bytes_of(5000, 2));
}

// The rows follow the order of the work: file system, volume, open, file information, allocation
// and reading each have their own message. The size 0x100000010 has 0x10 in its low 32 bits, so
// shortening it to 32 bits would make it look like a 16-byte file; it must be refused instead.
const failure_case failure_cases[] = {
    {"no file system on the device", u"dtb=a",
     [](fake_volume*) {
       // Takes the protocol off the very handle the loader asks, which then answers
       // EFI_UNSUPPORTED.
       fake_uninstall_protocol(fake_loaded_image()->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
     },
     EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
    {"volume does not open", u"dtb=a", [](fake_volume* v) { v->open_volume_status = EFI_MEDIA_CHANGED; },
     EFI_MEDIA_CHANGED, "EFI stub: ERROR: Failed to open volume\r\n"},
    {"missing file", u"dtb=missing", [](fake_volume*) {}, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to open file: missing\r\n"},
    {"missing second file", u"dtb=a dtb=b dtb=gone", two_good_files, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to open file: gone\r\n"},
    {"no information", u"dtb=a",
     [](fake_volume* v) { fake_add_file(v, u"a", bytes_of(10, 1)).get_info_status = EFI_DEVICE_ERROR; },
     EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\r\n"},
    {"information larger than 592 bytes", u"dtb=a",
     [](fake_volume* v) { fake_add_file(v, u"a", bytes_of(10, 1)).info_bytes = file_info_buffer_bytes + 2; },
     EFI_BUFFER_TOO_SMALL, "EFI stub: ERROR: Failed to get file info\r\n"},
    {"read fails", u"dtb=a dtb=b",
     [](fake_volume* v) {
       two_good_files(v);
       v->files[u"b"].read_chunk = 1000;
       // With 1000-byte pieces the error comes in the middle of the file, after part of it has
       // been stored.
       v->files[u"b"].fail_read = 3;
       v->files[u"b"].read_status = EFI_DEVICE_ERROR;
     },
     EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
    {"reads deliver nothing", u"dtb=a",
     [](fake_volume* v) { fake_add_file(v, u"a", bytes_of(10, 1)).reads_deliver_nothing = true; }, EFI_END_OF_FILE,
     "EFI stub: ERROR: Failed to read file\r\n"},
    {"file shorter than its size", u"dtb=a dtb=b",
     [](fake_volume* v) {
       two_good_files(v);
       // The file holds only 5000 bytes, so the data runs out before the reported size is reached.
       // That must be an error, not a shorter result.
       v->files[u"b"].reported_size = 9000;
     },
     EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n"},
    {"file of 4 GiB and more", u"dtb=a",
     [](fake_volume* v) { fake_add_file(v, u"a", bytes_of(10, 1)).reported_size = 0x100000010ull; },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"total past 32-bit pages", u"dtb=a dtb=b",
     [](fake_volume* v) {
       two_good_files(v);
       // Together with the 100 bytes of "a" the total is max_option_files_bytes + 1, the smallest
       // sum that is too large.
       v->files[u"b"].reported_size = max_option_files_bytes - 99;
     },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
};

TEST_F(EfiDtbFiles, FailureRows) {
  for (const failure_case& c : failure_cases) {
    SetUp();
    // Has to run after SetUp, which creates the volume it changes, and before the options are
    // processed.
    c.arrange(volume);
    EXPECT_EQ(run(c.options), c.expected) << c.what;
    EXPECT_EQ(fake_console_text(), c.message) << c.what;
    // A failure leaves both outputs as they were, unlike a run without names, which stores zeros.
    EXPECT_EQ(address, untouched) << c.what;
    EXPECT_EQ(size, untouched) << c.what;
    EXPECT_TRUE(fake_live_allocations().empty()) << c.what;
    expect_closed(c.what);
  }
}

TEST_F(EfiDtbFiles, AllocationFailures) {
  // The first buffer, then the growth: the old buffer is released.
  for (uint32_t failing : {1u, 2u}) {
    SetUp();
    two_good_files(volume);
    // Call 1 is the page for "a", call 2 the larger buffer for "b". run() passes equal limits
    // here, so a refusal under the soft limit is not followed by another try.
    fake_fail_call(fake_service::AllocatePages, failing, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(run(u"dtb=a dtb=b"), EFI_OUT_OF_RESOURCES) << failing;
    EXPECT_EQ(fake_console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n") << failing;
    EXPECT_TRUE(fake_live_allocations().empty()) << failing;
    // Nothing is held yet when the first call fails; when the second fails, the page with "a" is
    // freed once.
    EXPECT_EQ(fake_call_count(fake_service::FreePages), failing - 1) << failing;
    expect_closed("allocation");
  }
}

TEST_F(EfiDtbFiles, OtherWordAndLength) {
  // The word and its byte length come from the caller.
  static const CHAR16 word[] = u"fdt:";
  fake_add_file(volume, u"x", bytes_of(3, 4));
  // No file "y" exists, so treating "dtb=" as built in would end in EFI_NOT_FOUND.
  fake_set_load_options(u"dtb=y fdt:x");
  // The 8 is again a byte count: the four units of "fdt:".
  ASSERT_EQ(load_option_files(fake_loaded_image(), word, 8, no_limit, no_limit, &address, &size), EFI_SUCCESS);
  EXPECT_EQ(volume->opened, std::vector<std::u16string>{u"x"});
  EXPECT_EQ(size, 3u);
}

}  // namespace
