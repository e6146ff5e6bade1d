"""Which A32 instruction words need more than ARMv4.

The ARMv4 instruction set of the SA-110 and SA-1100 family: data
processing, multiply and long multiply, single and multiple loads and
stores with halfword and signed forms, swap, MRS and MSR, branches,
coprocessor instructions and SWI.  Everything that came later (bx of
ARMv4T, clz, blx, bkpt, ldrd/strd, the saturating and halfword-multiply
DSP forms, the unconditional space, the ARMv6 exclusives, media and hint
instructions, movw/movt, banked registers, eret, hvc, smc) is named by
needs_more_than_armv4."""


BARRIER_OPTIONS = (4, 5, 6)                 # dsb, dmb, isb


def _bits(word, high, low):
    return (word >> low) & ((1 << (high - low + 1)) - 1)


def _multiply_or_extra_load_store(word):
    kind = _bits(word, 6, 5)
    if kind == 0:
        group = _bits(word, 24, 23)
        if group == 0:
            return None if _bits(word, 22, 21) <= 1 else "umaal/mls (ARMv6)"
        if group == 1:
            return None                                    # long multiply
        if word & 0x0fb00ff0 == 0x01000090:
            return None                                    # swp, swpb
        return "exclusive load/store (ARMv6)"
    if not _bits(word, 24, 24) and _bits(word, 21, 21):
        return "unprivileged halfword/doubleword load/store (ARMv6T2)"
    if not _bits(word, 22, 22) and _bits(word, 11, 8):
        return "undefined extra load/store"
    if kind == 1 or _bits(word, 20, 20):
        return None                                        # ldrh/strh, ldrsb, ldrsh
    return "ldrd (ARMv5TE)" if kind == 2 else "strd (ARMv5TE)"


_MISCELLANEOUS = {
    (1, 1): "bx (ARMv4T)",
    (1, 3): "clz (ARMv5)",
    (2, 1): "bxj (ARMv5TEJ)",
    (3, 1): "blx (ARMv5)",
    (6, 3): "eret (virtualization)",
    (7, 1): "bkpt (ARMv5)",
    (7, 2): "hvc (virtualization)",
    (7, 3): "smc (security)",
}


def _miscellaneous(word):
    if word & 0x80:
        return "halfword multiply (ARMv5TE)"
    form, op = _bits(word, 6, 4), _bits(word, 22, 21)
    if form == 0:
        if word & 0x200:
            return "banked register mrs/msr (virtualization)"
        if op & 1 == 0:                                    # mrs
            return None if word & 0x000f0fff == 0x000f0000 else "undefined mrs"
        return None if word & 0x0000fff0 == 0x0000f000 else "undefined msr"
    if form == 5:
        return "saturating add/subtract (ARMv5TE)"
    return _MISCELLANEOUS.get((form, op), "undefined miscellaneous instruction")


def needs_more_than_armv4(word):
    """What the instruction word needs beyond ARMv4 ("clz (ARMv5)", ...),
    or None when an ARMv4 processor executes it."""
    if _bits(word, 31, 28) == 0xf:
        if word & 0xffffff00 == 0xf57ff000 and _bits(word, 7, 4) in BARRIER_OPTIONS:
            return "barrier dsb/dmb/isb (ARMv7)"
        return "unconditional instruction (ARMv5 and later)"
    group = _bits(word, 27, 25)
    test_without_flags = _bits(word, 24, 23) == 2 and not _bits(word, 20, 20)
    if group == 0:
        if word & 0x90 == 0x90:
            return _multiply_or_extra_load_store(word)
        return _miscellaneous(word) if test_without_flags else None
    if group == 1 and test_without_flags:
        if not _bits(word, 21, 21):
            return "movw/movt (ARMv6T2)"
        if _bits(word, 19, 16) == 0 and not _bits(word, 22, 22):
            return "hint (ARMv6K)"
        return None                                        # msr immediate
    if group == 3 and word & 0x10:
        return "media instruction (ARMv6) or undefined"
    if group == 6 and _bits(word, 24, 21) == 2:
        return "mcrr/mrrc (ARMv5TE)"
    return None
