// Fuzz target: the HARRIER uniquified files of the phantomless map (the uniquified columns, and the mask and
// unmask files, which share the format): BRIX_COMMON::parse_phantomless_uniquified_file, then the full-chip
// expansion of what it read (BRIX_COMMON::build_fullchip_uniquified).
//
// The first byte gives the row segments of the expansion (1 to 4); the next eight give each segment's rows
// and repeats (a byte each; repeats at most 15). What reads must have the shape it reports: a type and a
// final type per column, every column as high as the rows; the expansion's columns are as high as the
// segments make them.
#include "brix_common_function.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    const unsigned segment_count = 1 + data[0] % 4;
    unsigned row_counts[4], repeats[4];
    for (unsigned s = 0; s < 4; ++s) {
        row_counts[s] = data[1 + 2 * s];
        repeats[s] = data[2 + 2 * s] % 16;
    }
    const std::string path = fuzz_write_input("uniquified.txt", data + 9, size - 9);
    fuzz_expect_report_or_success([&] {
        unsigned col = 0, row = 0;
        std::vector<unsigned> types, final_types;
        BRIX_BYTE_COLUMNS cells;
        BRIX_COMMON::parse_phantomless_uniquified_file(path, col, row, types, final_types, cells);
        if (types.size() != col || final_types.size() != col || cells.size() != col)
            std::abort();
        for (const auto& column : cells)
            if (column.size() != row)
                std::abort();
        // The expansion takes the segments as given when their rows add up to the file's.
        unsigned fullchip_row = 0;
        for (unsigned s = 0; s < segment_count; ++s)
            fullchip_row += row_counts[s] * repeats[s];
        BRIX_BYTE_COLUMNS fullchip;
        BRIX_COMMON::build_fullchip_uniquified(cells, col, row, fullchip_row, segment_count, row_counts,
                                               repeats, fullchip);
        if (fullchip.size() != col)
            std::abort();
        for (const auto& column : fullchip)
            if (column.size() != fullchip_row)
                std::abort();
    });
    return 0;
}
