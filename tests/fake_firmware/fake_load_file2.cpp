// A RAM disk provider behind EFI_LOAD_FILE2_PROTOCOL.

#include <string.h>

#include <memory>

#include "fake_state.h"

namespace {

// Serves a byte vector as a file through LoadFile, with every call that has a size pointer logged.
// A call may have a scripted step, which decides the answer; otherwise the usual two-call protocol
// applies, where a missing or short buffer earns the needed size. Providers are kept alive in
// fake_state, because the installed protocol pointers lead into them.
EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* file_path, BOOLEAN boot_policy,
                            UINTN* buffer_size, VOID* buffer) {
  auto* provider = reinterpret_cast<fake_load_file_provider*>(This);
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  provider->calls.push_back({file_path, boot_policy, *buffer_size, buffer});
  // The call is already logged, so the first one has number 1.
  const uint32_t call = static_cast<uint32_t>(provider->calls.size());
  const UINTN size = provider->content.size();

  auto step = provider->steps.find(call);
  if (step != provider->steps.end()) {
    if (step->second.copy && buffer != nullptr) memcpy(buffer, provider->content.data(), size);
    *buffer_size = step->second.size;
    return step->second.status;
  }
  if (buffer == nullptr || *buffer_size < size) {
    *buffer_size = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, provider->content.data(), size);
  *buffer_size = size;
  return EFI_SUCCESS;
}

}  // namespace

fake_load_file_provider* fake_add_load_file_provider(const std::vector<uint8_t>& path,
                                                     const std::vector<uint8_t>& content) {
  auto provider = std::make_unique<fake_load_file_provider>();
  provider->protocol.LoadFile = load_file;
  provider->path = path;
  provider->content = content;
  provider->handle = fake_create_handle();
  // Points at the provider's own copy of the path, which must therefore be filled in first.
  fake_install_protocol(provider->handle, EFI_DEVICE_PATH_PROTOCOL_GUID, provider->path.data());
  fake_install_protocol(provider->handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider->protocol);
  // Taken before the move; the provider's address does not change.
  fake_load_file_provider* raw = provider.get();
  fake_state.load_file_providers.push_back(std::move(provider));
  return raw;
}
