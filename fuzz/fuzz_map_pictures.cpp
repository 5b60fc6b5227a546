// The inspector's pictures of programmer records: any record that reads makes its picture (the FID's two
// planes, the RBA floor plan, the CRAM map's tiles) and renders it, or is refused with a report; never a read
// out of bounds, a crash or an allocation the record's own sizes do not call for.
#include "fuzz_support.h"
#include "inspect/map_image.h"
#include "programmer/pgm_ddb_struct_inout_auto_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Small pictures: every layer is drawn and scaled down, quickly.
constexpr uint32_t MAX_SIDE = 64;

void render(const MAP_PICTURE& picture) {
    uint32_t width = 0, height = 0;
    bool grey = false;
    picture.render(MAX_SIDE, width, height, grey);
}

template <typename T> void read_record(const uint8_t* data, size_t size, T& value) {
    size_t index = 0;
    pgm_ddb_read(data, size, index, value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fuzz_expect_report_or_success([&] {
        std::vector<std::string> legend;
        switch (data[0] % 3) {
        case 0: {
            BRIX_FID fid;
            read_record(data + 1, size - 1, fid);
            for (const NAMED_PICTURE& plane : fid_planes(fid))
                render(plane.picture);
            break;
        }
        case 1: {
            BRIX_CRAM_MAP_LIST maps;
            read_record(data + 1, size - 1, maps);
            render(cram_map_picture(maps, legend));
            break;
        }
        default: {
            BRIX_RBA_BLOCK_LIST blocks;
            read_record(data + 1, size - 1, blocks);
            render(rba_floor_plan(blocks, legend));
            break;
        }
        }
    });
    return 0;
}
