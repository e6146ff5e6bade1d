// Volumes of files behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and
// EFI_FILE_PROTOCOL.

#include <string.h>

#include <memory>

#include "fake_state.h"

namespace {

// Relies on protocol being the first member of fake_file_handle, because callers hold the address
// of that member and it is cast straight back to the whole handle.
fake_file_handle* handle_of(EFI_FILE_PROTOCOL* This) { return reinterpret_cast<fake_file_handle*>(This); }

// Declared ahead because new_handle stores these functions in the handle and file_open in turn
// calls new_handle.
EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** new_handle, const CHAR16* name, UINT64 mode,
                            UINT64 attributes);
EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer);
EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN* size, VOID* buffer);

// A null file marks a handle as the volume's root directory: file_open accepts just such handles,
// while file_read and file_get_info refuse them.
fake_file_handle* new_handle(fake_volume* volume, fake_file* file) {
  auto handle = std::make_unique<fake_file_handle>();
  // Zeroes the whole function table, so protocol functions not assigned below stay null.
  handle->protocol = {};
  handle->protocol.Open = file_open;
  handle->protocol.Close = file_close;
  handle->protocol.Read = file_read;
  handle->protocol.GetInfo = file_get_info;
  handle->volume = volume;
  handle->file = file;
  handle->position = 0;
  handle->open = true;
  volume->live_handles++;
  fake_file_handle* raw = handle.get();
  // fake_state owns the handle, and closing does not free it. A closed handle therefore stays
  // readable, which lets a second close or a late read be answered with EFI_INVALID_PARAMETER.
  fake_state.file_handles.push_back(std::move(handle));
  return raw;
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** opened, const CHAR16* name, UINT64 mode,
                            UINT64) {
  fake_file_handle* root = handle_of(This);
  if (!root->open || root->file != nullptr || opened == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  fake_volume* volume = root->volume;
  // Logged before the lookup, so a test also sees the names and modes of opens that end in
  // EFI_NOT_FOUND.
  volume->opened.emplace_back(name);
  volume->open_modes.push_back(mode);
  auto found = volume->files.find(name);
  if (found == volume->files.end()) return EFI_NOT_FOUND;
  *opened = &new_handle(volume, &found->second)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* This) {
  fake_file_handle* handle = handle_of(This);
  if (!handle->open) return EFI_INVALID_PARAMETER;
  handle->open = false;
  // Reached once per handle thanks to the open check, so live_handles returns to zero exactly when
  // each handle has been closed.
  handle->volume->live_handles--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer) {
  fake_file_handle* handle = handle_of(This);
  if (!handle->open || handle->file == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  fake_file& file = *handle->file;
  file.reads++;
  // The counter belongs to the file, not the handle, and starts at 1 for the first read. With
  // fail_read = 2 the second read fails and the third works again; the failing read leaves the
  // size, buffer and position untouched.
  if (file.fail_read != 0 && file.reads == file.fail_read) return file.read_status;
  // Reports success with zero bytes, which a caller cannot tell from the end of the file, even
  // though content remains.
  if (file.reads_deliver_nothing) {
    *size = 0;
    return EFI_SUCCESS;
  }
  uint64_t left = file.content.size() - handle->position;
  uint64_t count = *size < left ? *size : left;
  // Forces short reads. With 10 bytes of content, read_chunk = 4 and requests for 8, successive
  // reads deliver 4, 4 and 2 bytes, then 0 at the end.
  if (file.read_chunk != 0 && count > file.read_chunk) count = file.read_chunk;
  memcpy(buffer, file.content.data() + handle->position, count);
  handle->position += count;
  *size = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  fake_file_handle* handle = handle_of(This);
  if (!handle->open || handle->file == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  const fake_file& file = *handle->file;
  if (file.get_info_status != EFI_SUCCESS) return file.get_info_status;
  // By default there is room for the fixed fields plus one CHAR16, the terminator of an empty file
  // name. A nonzero info_bytes makes the file demand another size.
  const UINTN needed = file.info_bytes != 0 ? file.info_bytes : SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
  // Hands back the required size, so a caller can probe with a small buffer, allocate and ask
  // again.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  memset(buffer, 0, needed);
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  info->Size = needed;
  // Comes from reported_size, not from the content, so a test can make the announced size disagree
  // with what file_read delivers.
  info->FileSize = file.reported_size;
  info->PhysicalSize = file.reported_size;
  *size = needed;
  return EFI_SUCCESS;
}

// Each success creates a separate root handle that counts as live until closed. The attempt is
// counted before the status check, so refused opens show in volume_opens too.
EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** root) {
  auto* volume = reinterpret_cast<fake_volume*>(This);
  volume->volume_opens++;
  if (volume->open_volume_status != EFI_SUCCESS) return volume->open_volume_status;
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  *root = &new_handle(volume, nullptr)->protocol;
  return EFI_SUCCESS;
}

}  // namespace

fake_volume* fake_add_volume(EFI_HANDLE device) {
  auto volume = std::make_unique<fake_volume>();
  volume->protocol = {};
  volume->protocol.Revision = 0x00010000;
  volume->protocol.OpenVolume = open_volume;
  volume->open_volume_status = EFI_SUCCESS;
  volume->volume_opens = 0;
  volume->live_handles = 0;
  fake_volume* raw = volume.get();
  // Registers the address of the member inside the heap object. Moving the unique_ptr into
  // fake_state.volumes does not move that object, so the installed interface and the returned
  // pointer stay valid while fake_state keeps the volume.
  fake_install_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &raw->protocol);
  fake_state.volumes.push_back(std::move(volume));
  return raw;
}

fake_file& fake_add_file(fake_volume* volume, const std::u16string& name, const std::vector<uint8_t>& content) {
  fake_file& file = volume->files[name];
  // Adding a name again starts afresh, dropping settings such as fail_read or read_chunk from the
  // earlier file. The returned reference is how a test then changes the defaults set here.
  file = {};
  file.content = content;
  file.reported_size = content.size();
  file.get_info_status = EFI_SUCCESS;
  return file;
}
