// The processor mode record and the LPAE check.

#include <gtest/gtest.h>

#include "efi/cpu_state.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_support.h"

namespace {

// Checks what check_entry_processor_mode prints, records and refuses for given register values,
// and what record_exit_processor_mode adds later. Tests set fake_cpu, which the register readers
// return, then look at the console, the record and the configuration table. The entry check has to
// succeed first, because it allocates the record that the exit values go into. After reset_stub
// the processor is in SVC mode with the MMU on and passes the LPAE check.
class EfiProcessorMode : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub(); }
};

struct mode_case {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  const char* line;
  // HSCTLR when entered in HYP mode, otherwise SCTLR.
  uint32_t recorded_control;
};

class EfiProcessorModeEntry : public EfiProcessorMode, public ::testing::WithParamInterface<mode_case> {};

TEST_P(EfiProcessorModeEntry, RecordsModeAndControl) {
  const mode_case c = GetParam();
  // Register order is CPSR, SCTLR, HSCTLR, ID_MMFR0. The last one ends in 5, which the LPAE check
  // accepts.
  fake_cpu = {c.cpsr, c.sctlr, c.hsctlr, 0x10201105};
  ASSERT_EQ(check_entry_processor_mode(), EFI_SUCCESS);
  EXPECT_EQ(console_lines(), std::vector<std::string>{c.line});
  ASSERT_NE(processor_mode_record, nullptr);
  // The table holds the record's own address, so exit values written later show through it without
  // a second installation.
  EXPECT_EQ(fake_config_table(processor_mode_table_guid), processor_mode_record);
  EXPECT_EQ(processor_mode_record[entry_cpsr], c.cpsr);
  EXPECT_EQ(processor_mode_record[entry_sctlr], c.recorded_control);
  const fake_allocation* a = fake_find_allocation(processor_mode_record);
  ASSERT_NE(a, nullptr);
  // Four 32-bit values: CPSR and control register, at entry and at exit.
  EXPECT_EQ(a->bytes, 16u);
  EXPECT_EQ(a->type, EfiLoaderData);

  // Mode bits 0x13 are SVC, so SCTLR is expected at exit even in the rows that entered in HYP: the
  // mode is read afresh.
  fake_cpu.cpsr = 0x600001d3;
  fake_cpu.sctlr = 0x00c50078;
  record_exit_processor_mode();
  EXPECT_EQ(processor_mode_record[exit_cpsr], 0x600001d3u);
  EXPECT_EQ(processor_mode_record[exit_sctlr], 0x00c50078u);
}

// In each row SCTLR and HSCTLR differ in bit 0, the MMU enable, so reading the wrong one prints
// the wrong line. CPSR 0x1da has mode bits 0x1a, HYP, so the first row goes by HSCTLR 0x30c51005
// and reports the MMU enabled. System mode, 0x1df, is reported as SVC.
INSTANTIATE_TEST_SUITE_P(
    Modes, EfiProcessorModeEntry,
    ::testing::Values(mode_case{0x1da, 0x00c50078, 0x30c51005, "Entering in HYP mode with MMU enabled", 0x30c51005},
                      mode_case{0x1da, 0x00c50079, 0x30c50000, "Entering in HYP mode with MMU disabled", 0x30c50000},
                      mode_case{0x1d3, 0x00c50078, 0x1, "Entering in SVC mode with MMU disabled", 0x00c50078},
                      mode_case{0x600001d3, 0x00c50879, 0, "Entering in SVC mode with MMU enabled", 0x00c50879},
                      mode_case{0x1df, 0x00c50879, 0, "Entering in SVC mode with MMU enabled", 0x00c50879}));

TEST_F(EfiProcessorMode, ExitInHypRecordsHsctlr) {
  ASSERT_EQ(check_entry_processor_mode(), EFI_SUCCESS);
  // Entry was in SVC, exit is in HYP: the record must take HSCTLR, not the SCTLR value 0x1.
  fake_cpu = {0x1da, 0x1, 0x30c51005, 0};
  record_exit_processor_mode();
  EXPECT_EQ(processor_mode_record[exit_cpsr], 0x1dau);
  EXPECT_EQ(processor_mode_record[exit_sctlr], 0x30c51005u);
}

TEST_F(EfiProcessorMode, MemorySystemFieldDecides) {
  const struct {
    uint32_t field;
    bool accepted;
  } cases[] = {{5, true}, {6, true}, {7, true}, {4, false}, {3, false}, {0, false}, {8, false}, {15, false}};
  for (const auto& c : cases) {
    reset_stub();
    // Only the low four bits vary. Since 8 and 15 are refused, a plain "at least 5" test would not
    // do.
    fake_cpu.id_mmfr0 = 0x10201100 | c.field;
    const EFI_STATUS status = check_entry_processor_mode();
    if (c.accepted) {
      EXPECT_EQ(status, EFI_SUCCESS) << c.field;
      EXPECT_NE(fake_config_table(processor_mode_table_guid), nullptr);
      continue;
    }
    EXPECT_EQ(status, EFI_UNSUPPORTED) << c.field;
    // The mode line comes first because it is printed before the LPAE check.
    EXPECT_EQ(console_lines(), (std::vector<std::string>{"Entering in SVC mode with MMU enabled",
                                                         "ERROR: This LPAE kernel is not supported by your CPU"}));
    EXPECT_EQ(fake_config_table(processor_mode_table_guid), nullptr);
    EXPECT_TRUE(fake_live_allocations().empty());
  }
}

TEST_F(EfiProcessorMode, AllocationAndInstallFailures) {
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(check_entry_processor_mode(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(console_lines(),
            (std::vector<std::string>{"Entering in SVC mode with MMU enabled", "ERROR: allocate_pool() failed"}));
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 0u);

  reset_stub();
  // The record is already allocated when this call fails, so it has to be freed again, which the
  // empty allocation list below confirms.
  fake_fail_call(fake_service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(check_entry_processor_mode(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(console_lines(), (std::vector<std::string>{"Entering in SVC mode with MMU enabled",
                                                       "ERROR: install_configuration_table() failed"}));
  EXPECT_TRUE(fake_live_allocations().empty());
  EXPECT_EQ(fake_config_table(processor_mode_table_guid), nullptr);
}

}  // namespace
