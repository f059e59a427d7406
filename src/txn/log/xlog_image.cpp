// Placing full block images with the changes that need them.
#include "txn/log/xlog_image.h"

#include <vector>

#include "txn/log/xlog_place.h"

uint64_t reg_blk_redo(uint64_t* image_pos, const XImageRef& img, const void* rec, uint16_t len) {
    const uint32_t image_len = XIMAGE_HDR_SIZE + img.size;
    Placing p;
    if (!p.open()) return 0;
    // Room for both: whether the image is needed is known only once the
    // room is there, as a checkpoint may place its record meanwhile.
    p.reserve(len + image_len + 2 * XFRAME_EXTRA, false);
    if (*image_pos <= xl.image_pos) {
        std::vector<uint8_t> image(image_len);
        xlog_make_image_rec(image.data(), img);
        p.put(image.data(), static_cast<uint16_t>(image_len));
        *image_pos = p.pos;
    }
    const uint64_t at = p.put(static_cast<const uint8_t*>(rec), len);
    p.publish();
    return at;
}
