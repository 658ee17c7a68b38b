/*
 * Changes the channel count of a stream of frames by multiplying each frame with a matrix of
 * gains. MixFor picks the matrix or refuses the pair of counts, and Mix wraps the previous stage
 * in one that applies it. Frames are pulled through on demand, one out for each one in, so rate
 * and length pass unchanged.
 */
#include "tools/qoraconv/processing/ChannelMix.h"

#include <cmath>

namespace {

class MixStage : public FrameStage {
public:
    MixStage(std::unique_ptr<FrameStage> from, MixMatrix matrix)
        : m_from(std::move(from)), m_matrix(std::move(matrix)) {
        rate = m_from->rate;
        channels = m_matrix.outputs;
        expectedFrames = m_from->expectedFrames;
        // Copies keep the input's values, but an average need not: steps 0 and 1 give 0.5, which
        // lies between two steps and calls for dither later.
        onInputGrid = m_from->onInputGrid && m_matrix.copies;
    }

    std::int64_t Read(std::size_t frames, std::vector<double>* samples) override {
        const std::int64_t read = m_from->Read(frames, &m_in);
        if (read <= 0) {
            samples->clear();
            return read;
        }
        const unsigned in = m_matrix.inputs, out = m_matrix.outputs;
        samples->resize(std::size_t(read) * out);
        for (std::size_t frame = 0; frame < std::size_t(read); ++frame) {
            const double* source = &m_in[frame * in];
            for (unsigned o = 0; o < out; ++o) {
                // Rows lie one after another: with six inputs, output 1's gains start at index 6.
                const double* row = &m_matrix.gains[o * in];
                double sum = 0;
                for (unsigned i = 0; i < in; ++i) sum += row[i] * source[i];
                (*samples)[frame * out + o] = sum;
            }
        }
        return read;
    }

private:
    std::unique_ptr<FrameStage> m_from;
    const MixMatrix m_matrix;
    std::vector<double> m_in;
};

}  // namespace

std::optional<MixMatrix> MixFor(unsigned inputs, unsigned outputs, std::string* error) {
    MixMatrix matrix;
    matrix.inputs = inputs;
    matrix.outputs = outputs;
    if (outputs == 1) {
        matrix.gains.assign(inputs, 1.0 / inputs);
        matrix.copies = inputs == 1;
        return matrix;
    }
    if (outputs == 2 && inputs == 1) {
        matrix.gains = {1.0, 1.0};
        matrix.copies = true;
        return matrix;
    }
    if (outputs == 2 && inputs == 6) {
        // side is about 0.7071 and scale 0.4142, so a row adds up to 0.4142 + 0.2929 + 0.2929 = 1.
        const double side = std::sqrt(0.5), scale = 1.0 / (1.0 + 2 * side);
        //               L      R      C             LFE  Ls            Rs
        matrix.gains = {scale, 0.0,   side * scale, 0.0, side * scale, 0.0,
                        0.0,   scale, side * scale, 0.0, 0.0,          side * scale};
        return matrix;
    }
    *error = "no mix of " + std::to_string(inputs) + " channels into " + std::to_string(outputs) +
             ": -c 1 takes any count, -c 2 takes 1 (copied) or 6 (5.1, mixed down)";
    return std::nullopt;
}

std::unique_ptr<FrameStage> Mix(std::unique_ptr<FrameStage> from, MixMatrix matrix) {
    return std::make_unique<MixStage>(std::move(from), std::move(matrix));
}
