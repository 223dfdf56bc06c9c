/*
 * Works out each target pixel from lists of source positions and weights. ReferenceTaps builds one
 * list per target row and one per target column. ReferenceResample sums the source rows a target
 * row needs into a band of doubles, then sums that band across by the column lists. Levels are
 * rounded once, when stored.
 */
#include "fant_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fant_reference {

using imaging::Bitmap;
using imaging::ConstPixelView;

namespace {

struct Tap {
    int source;
    double weight;
};

std::vector<std::vector<Tap>> ReferenceTaps(int in, int out)
{
    double scale = static_cast<double>(in) / out;
    std::vector<std::vector<Tap>> taps(out);
    for (int i = 0; i < out; ++i) {
        if (scale > 1) {
            double begin = i * scale, end = (i + 1) * scale;
            // Shrinking 5 to 2 gives spans of 2.5: target 0 takes sources 0, 1 and 2 with weights
            // 0.4, 0.4 and 0.2. Testing j < in stops a span end that rounds up past the picture
            // from adding a source beyond it.
            for (int j = static_cast<int>(begin); j < in && j < end; ++j) {
                double overlap = std::min(end, j + 1.0) - std::max(begin, static_cast<double>(j));
                taps[i].push_back({j, overlap / scale});
            }
        } else {
            double u = (i + 0.5) * scale - 0.5;
            double below = std::floor(u);
            auto clamp = [in](double j) { return static_cast<int>(std::clamp(j, 0.0, in - 1.0)); };
            // At a border both taps can name the same source; their weights still sum to 1.
            taps[i] = {{clamp(below), 1 - (u - below)}, {clamp(below + 1), u - below}};
        }
    }
    return taps;
}

}  // namespace

Bitmap ReferenceResample(ConstPixelView source, int width, int height)
{
    auto rows = ReferenceTaps(source.height, height);
    auto columns = ReferenceTaps(source.width, width);
    std::vector<double> band(static_cast<std::size_t>(source.width) * 4);
    Bitmap target = Bitmap::Create(width, height);
    for (int y = 0; y < height; ++y) {
        std::fill(band.begin(), band.end(), 0.0);
        for (const Tap& row : rows[y]) {
            for (std::size_t b = 0; b < band.size(); ++b) band[b] += row.weight * source.Row(row.source)[b];
        }
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double value = 0;
                for (const Tap& column : columns[x]) value += column.weight * band[column.source * 4 + c];
                target.Row(y)[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
            }
        }
    }
    return target;
}

}  // namespace fant_reference
