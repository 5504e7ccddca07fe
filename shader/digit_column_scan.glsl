// The scan stage of one 8-bit radix sort pass, the same in both sorters: one workgroup of RADIX
// invocations over the table of digit counts that the counting stage wrote per row (its workgroups or
// tiles), row r's count of digit d at DIGIT_TABLE[r * RADIX + d]. The including shader defines RADIX
// and DIGIT_TABLE (the name of its table's array) and calls ScanDigitColumn from every invocation.

// Rows read before any of them is rewritten, so that the loads of a batch overlap instead of each
// waiting for the store before it.
#define DIGIT_SCAN_BATCH 8u

shared uint digitTotals[RADIX];

// Invocation d rewrites column d in place as, per row, the keys of digit d in the rows before it, and
// returns how many keys of all rows have a smaller digit: where digit d starts in the output.
uint ScanDigitColumn(uint rows)
{
    uint d = gl_LocalInvocationIndex;
    uint running = 0u;
    uint row = 0u;
    for (; row + DIGIT_SCAN_BATCH <= rows; row += DIGIT_SCAN_BATCH)
    {
        uint counts[DIGIT_SCAN_BATCH];
        for (uint k = 0u; k < DIGIT_SCAN_BATCH; ++k)
        {
            counts[k] = DIGIT_TABLE[(row + k) * RADIX + d];
        }
        for (uint k = 0u; k < DIGIT_SCAN_BATCH; ++k)
        {
            DIGIT_TABLE[(row + k) * RADIX + d] = running;
            running += counts[k];
        }
    }
    for (; row < rows; ++row)
    {
        uint count = DIGIT_TABLE[row * RADIX + d];
        DIGIT_TABLE[row * RADIX + d] = running;
        running += count;
    }
    digitTotals[d] = running;
    barrier();
    uint smallerDigits = 0u;
    for (uint q = 0u; q < d; ++q)
    {
        smallerDigits += digitTotals[q];
    }
    return smallerDigits;
}
