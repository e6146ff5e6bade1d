// The PE entry point and the EFI stub's boot flow.  See include/efi/entry.h.

#include "efi/entry.h"

#include "boot/load_delta.h"
#include "efi/boot_core_entry.h"
#include "efi/cmdline.h"
#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/cpu_state.h"
#include "efi/display_info.h"
#include "efi/dtb_files.h"
#include "efi/graphics.h"
#include "efi/handoff_tree.h"
#include "efi/initrd.h"
#include "efi/memory.h"
#include "efi/options.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/settings.h"
#include "efi/tpm_log.h"

namespace {

constexpr uint32_t initrd_window_alignment = 0x400000;  // 4 MiB
constexpr uint32_t initrd_window_size = 0x20000000;     // 512 MiB
constexpr uint32_t no_file_limit = 0xffffffff;
constexpr CHAR16 dtb_option[] = u"dtb=";
constexpr int32_t dtb_option_bytes = 8;
static_assert(sizeof(dtb_option) == dtb_option_bytes + sizeof(CHAR16));

// What the flow holds between its steps and releases on a failure.
struct boot_flow {
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image;
  char* command_line;
  int32_t command_line_length;
  display_info_record* display;
  uint32_t kernel_dest;
  uint32_t reserve_addr;
  uint32_t reserve_window_size;
  uint32_t tree;
  uint32_t tree_length;
  uint32_t file_tree;  // a tree read from "dtb=" files, for its release
  uint32_t initrd_addr;
  uint32_t initrd_size;
};

EFI_STATUS clean_up_a(const boot_flow& flow, EFI_STATUS status) {
  drop_display_info_table(flow.display);
  boot_services()->FreePool(flow.command_line);
  return status;
}

EFI_STATUS clean_up_b(const boot_flow& flow, EFI_STATUS status) {
  release_page_span(flow.reserve_window_size, flow.reserve_addr);
  return clean_up_a(flow, status);
}

void choose_display(boot_flow& flow) {
  EFI_GUID gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  UINTN size = 0;
  if (boot_services()->LocateHandle(ByProtocol, &gop_guid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return;
  flow.display = create_display_info_table();
  if (flow.display != nullptr && configure_display(flow.display, &gop_guid, size) != EFI_SUCCESS) {
    drop_display_info_table(flow.display);
    flow.display = nullptr;
  }
}

// The tree to hand on: from "dtb=" files, the firmware's, or none.
EFI_STATUS find_device_tree(boot_flow& flow) {
  if (secure_boot_state() == SB_STATE_OFF) {
    const EFI_STATUS status = load_option_files(flow.loaded_image, dtb_option, dtb_option_bytes, no_file_limit,
                                                no_file_limit, &flow.tree, &flow.tree_length);
    if (status != EFI_SUCCESS) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to load device tree!\n");
      return status;
    }
    flow.file_tree = flow.tree;
  } else if (__builtin_strstr(flow.command_line, "dtb=") != nullptr) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
  }

  if (flow.file_tree != 0) {
    stub_print(STUB_LEVEL_INFO "Using DTB from command line\n");
    return EFI_SUCCESS;
  }
  const void* firmware_tree = tree_from_config_table(&flow.tree_length);
  flow.tree = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firmware_tree));
  if (firmware_tree != nullptr)
    stub_print(STUB_LEVEL_INFO "Using DTB from configuration table\n");
  else
    stub_print(STUB_LEVEL_INFO "Generating empty DTB\n");
  return EFI_SUCCESS;
}

void read_firmware_properties() {
  const auto* properties = static_cast<const EFI_PROPERTIES_TABLE*>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
  identity_runtime_va = properties != nullptr && (properties->MemoryProtectionAttribute &
                                                  EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;

  const auto* rt_properties =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported =
      rt_properties != nullptr ? rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL : EFI_RT_SUPPORTED_ALL;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) opt_novamap = 1;
}

EFI_STATUS run_boot_flow(EFI_HANDLE image, intptr_t load_delta) {
  boot_flow flow = {};

  EFI_STATUS status = check_entry_processor_mode();
  if (status != EFI_SUCCESS) return status;

  EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  status = boot_services()->HandleProtocol(image, &loaded_image_guid, reinterpret_cast<void**>(&flow.loaded_image));
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }

  flow.command_line = load_options_to_utf8(flow.loaded_image, &flow.command_line_length);
  if (flow.command_line == nullptr) {
    stub_print(STUB_LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  status = parse_boot_options(flow.command_line);
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to parse options\n");
    boot_services()->FreePool(flow.command_line);
    return status;
  }

  stub_print(STUB_LEVEL_INFO "Booting Kevra Kernel...\n");

  choose_display(flow);

  status = place_kernel_image(&flow.kernel_dest, &flow.reserve_addr, &flow.reserve_window_size);
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to relocate kernel\n");
    return clean_up_a(flow, status);
  }

  save_tpm_event_log();

  status = find_device_tree(flow);
  if (status != EFI_SUCCESS) return clean_up_b(flow, status);

  if (!opt_noinitrd) {
    const uint32_t limit = (flow.kernel_dest & ~(initrd_window_alignment - 1)) + initrd_window_size;
    if (load_initrd_from_media_path(&flow.initrd_addr, &flow.initrd_size, limit) != EFI_SUCCESS)
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to load initrd!\n");
  }

  refresh_seed_table();
  read_firmware_properties();
  install_memreserve_table();

  bool exit_called = false;
  status = build_tree_and_exit_boot(image, &flow.tree, flow.initrd_addr, flow.initrd_size, flow.command_line,
                                    reinterpret_cast<const void*>(static_cast<uintptr_t>(flow.tree)), flow.tree_length,
                                    &exit_called);
  if (status != EFI_SUCCESS) {
    // After an ExitBootServices call, failed or not, the firmware allows no
    // console output and no release: only the status goes back.
    if (exit_called) return status;
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    release_page_span(flow.initrd_size, flow.initrd_addr);
    if (flow.file_tree != 0) release_page_span(flow.tree_length, flow.file_tree);
    return clean_up_b(flow, status);
  }

  record_exit_processor_mode();
  // The common tail adds the load delta to the table itself.
  data_pointers_shift(-load_delta);
  uefi_enter_boot_core(flow.kernel_dest, flow.tree,
                       tree_total_size(reinterpret_cast<const void*>(static_cast<uintptr_t>(flow.tree))));
}

}  // namespace

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  firmware_system_table = system_table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

  // The device-tree library reaches its stack guard through a slot of
  // data_pointer_table: let the slots hold run-time addresses while the
  // stub runs.
  const intptr_t delta = image_load_delta();
  data_pointers_shift(delta);
  const EFI_STATUS status = run_boot_flow(image, delta);
  data_pointers_shift(-delta);
  return status;
}
