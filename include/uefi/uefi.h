// The compact UEFI interface of the EFI stub, for 32-bit ARM.
#pragma once

#include "uefi/base.h"
#include "uefi/guids.h"
#include "uefi/protocols.h"
#include "uefi/tables.h"
