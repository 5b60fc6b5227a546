// Fuzz target: the CRAM map text readers: the family CRAM map text (read_cram_map_text) and the HARRIER
// block CRAM maps of the phantomless map (BRIX_COMMON::get_cram_map).
//
// The first byte chooses the reader and its flags: bit 0 clear the family reader (bit 1 keep_column_order,
// bit 2 keep_row_order), set the block map reader (bit 1 a forced range). The block map reader takes its
// width, height and forced range from the next twelve bytes (six 16-bit numbers: width, height, column low
// and high, row low and high). What reads must have the shape it reports, of '0' and '1' only.
#include "brix_common_function.h"
#include "fuzz_support.h"
#include "programmer/cram_map.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned selector = data[0];
    if ((selector & 1) == 0) {
        const std::string path = fuzz_write_input("family_cram.map", data + 1, size - 1);
        fuzz_expect_report_or_success([&] {
            std::vector<std::string> rows;
            uint32_t col = 0, row = 0;
            read_cram_map_text(path, rows, (selector & 2) != 0, (selector & 4) != 0, col, row);
            if (col == 0 || rows.size() != row)
                std::abort();
            for (const std::string& r : rows)
                if (r.size() != col || r.find_first_not_of("01") != std::string::npos)
                    std::abort();
        });
        return 0;
    }
    if (size < 13)
        return 0;
    auto u16 = [&](size_t at) { return unsigned{data[at]} | unsigned{data[at + 1]} << 8; };
    // Blocks are at most a few hundred cells a side; 4096 keeps a map within a few megabytes.
    const unsigned width = u16(1) % 4096, height = u16(3) % 4096;
    const std::string path = fuzz_write_input("block_cram.map", data + 13, size - 13);
    fuzz_expect_report_or_success([&] {
        BIT_MATRIX map;
        BRIX_COMMON::get_cram_map(path, width, height, map, (selector & 2) != 0, u16(5), u16(7), u16(9),
                                  u16(11));
        if (map.rows() != width || map.bits() != height)
            std::abort();
    });
    return 0;
}
