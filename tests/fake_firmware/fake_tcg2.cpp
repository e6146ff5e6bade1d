// EFI_TCG2_PROTOCOL with scripted event logs.

#include <memory>

#include "fake_state.h"

namespace {

// Answers GetEventLog from a per-format table that fake_add_tcg2 fills with failures and a test
// may overwrite through the returned pointer. The instance belongs to fake_state.
EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT format,
                                EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  auto* tcg2 = reinterpret_cast<fake_tcg2*>(This);
  // Recorded before the checks, so refused calls appear too.
  tcg2->asked.push_back(format);
  if (location == nullptr || last_entry == nullptr || truncated == nullptr) return EFI_INVALID_PARAMETER;
  // Keeps the index below at 1 or 2, inside answers[3].
  if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
    return EFI_INVALID_PARAMETER;
  const fake_event_log_answer& answer = tcg2->answers[format];
  // A scripted failure leaves the three outputs unwritten.
  if (answer.status != EFI_SUCCESS) return answer.status;
  *location = answer.location;
  *last_entry = answer.last_entry;
  *truncated = FALSE;
  return EFI_SUCCESS;
}

}  // namespace

fake_tcg2* fake_add_tcg2() {
  auto tcg2 = std::make_unique<fake_tcg2>();
  tcg2->protocol = {};
  tcg2->protocol.GetEventLog = get_event_log;
  for (fake_event_log_answer& answer : tcg2->answers) answer = {EFI_INVALID_PARAMETER, 0, 0};
  // Taken before the move, which leaves tcg2 null.
  fake_tcg2* raw = tcg2.get();
  fake_install_protocol(fake_create_handle(), EFI_TCG2_PROTOCOL_GUID, &raw->protocol);
  fake_state.tcg2s.push_back(std::move(tcg2));
  return raw;
}
