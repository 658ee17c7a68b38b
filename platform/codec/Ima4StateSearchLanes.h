// The trellis of Ima4StateSearch.h for several chains at once, one chain a
// vector lane: the same states, codes, pruning and ties, so every lane
// writes what the scalar search writes.
//
// A state's codes lead to different states in different lanes, which no
// vector store can scatter. So the search pulls instead: each state first
// keeps, per move of the step index (down 1, up 2, 4, 6 or 8), the best of
// its codes that make that move, in the scalar search's order of codes;
// each next state then takes the best of the states that reach it, the
// lower step index first, as the scalar search's order of states gives it.
// Only the top index is reached by several moves of one state (a raise
// stops there), so it takes those states' codes in their own order.
//
// The first sample, from the starts of each chain's own band, is the scalar
// search's; so is the trace back, and the guard (FinishChains) runs in the
// lanes with the same arithmetic. The vector type comes from
// `S`, compiled for its instruction set through QORA_KERNEL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4LaneConstants.h"
#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {
namespace search {

// Each step index's eight differences, by magnitude, in 32 and in 16 bits
// (the largest, 61436, fits unsigned).
struct Differences {
    std::int32_t wide[kStates][8];
    std::uint16_t narrow[kStates][8];
};

constexpr Differences MakeDifferences() {
    Differences differences{};
    for (int index = 0; index < kStates; ++index) {
        for (unsigned magnitude = 0; magnitude < 8; ++magnitude) {
            const std::int32_t difference = quantizer::kTables.entries[index][8 + magnitude] >> 8;
            differences.wide[index][magnitude] = difference;
            differences.narrow[index][magnitude] = std::uint16_t(difference);
        }
    }
    return differences;
}

constexpr Differences kDifferences = MakeDifferences();


template <class S>
struct LaneSearch {
    using V = typename S::V;
    static constexpr unsigned kLanes = S::kLanes;

    // A code's candidate in every lane: its total error and its
    // predictor << 16 | step.
    struct Candidate {
        V error, path;
    };

    QORA_KERNEL static V Constant(LaneConstant which) { return S::Load(kLaneConstants.lanes[which]); }

    QORA_KERNEL static V Clip16(V value) {
        return S::Min(S::Max(value, Constant(kLowestSampleInLanes)), Constant(kHighestSampleInLanes));
    }

    // The code of `magnitude` on the side `negative` of the predictor.
    // `tag` is the step's low bits but for the magnitude: the state it
    // comes from and the sign (8 << 8); `sign` is +1 or -1.
    QORA_KERNEL static Candidate Code(std::int32_t index, V tag, V sign, V predictor, V error, V sample, V magnitude) {
        const V difference = S::Pick(kDifferences.wide[index], kDifferences.narrow[index], magnitude);
        const V moved = Clip16(S::Add(predictor, S::Sign(difference, sign)));
        const V distance = S::Min(S::Abs(S::Sub(sample, moved)), Constant(kHalfInLanes));
        // A dead state's error passes 2^31 unsigned and is held at kDead.
        const V total = S::MinUnsigned(S::Add(error, S::Mul(distance, distance)), Constant(kDeadInLanes));
        return Candidate{total, S::Or(S::Or(S::template ShiftLeft<16>(moved), tag), S::template ShiftLeft<8>(magnitude))};
    }

    // `candidate` where `mask`, else dead.
    QORA_KERNEL static Candidate Only(const Candidate& candidate, V mask) {
        return Candidate{S::Blend(Constant(kDeadInLanes), candidate.error, mask), candidate.path};
    }

    // The better of `best` and `next`, `best` on a tie.
    QORA_KERNEL static void Take(Candidate& best, const Candidate& next) {
        const V better = S::Greater(best.error, next.error);
        best.error = S::Min(best.error, next.error);
        best.path = S::Blend(best.path, next.path, better);
    }

    // Of three codes, the one whose mask is set (at most one is), else dead.
    QORA_KERNEL static Candidate OneOf(const Candidate& middle, V middleMask, const Candidate& below, V belowMask,
                                       const Candidate& above, V aboveMask) {
        V error = S::Blend(Constant(kDeadInLanes), middle.error, middleMask);
        error = S::Blend(error, below.error, belowMask);
        error = S::Blend(error, above.error, aboveMask);
        V path = S::Blend(middle.path, below.path, belowMask);
        path = S::Blend(path, above.path, aboveMask);
        return Candidate{error, path};
    }

    QORA_KERNEL static void Put(std::int32_t (&error)[kMostLanes], std::int32_t (&path)[kMostLanes], const Candidate& c) {
        S::Store(error, c.error);
        S::Store(path, c.path);
    }

    // What the state at step index `index` (-8 and up) keeps for `move`.
    QORA_KERNEL static void PutMove(unsigned move, std::int32_t index, const Candidate& c, LaneTrellis& lanes) {
        Put(lanes.moveError[move][LaneTrellis::kRowsBelowZero + index], lanes.movePath[move][LaneTrellis::kRowsBelowZero + index], c);
    }
    QORA_KERNEL static Candidate MoveOf(unsigned move, std::int32_t index, const LaneTrellis& lanes) {
        return Candidate{S::Load(lanes.moveError[move][LaneTrellis::kRowsBelowZero + index]),
                         S::Load(lanes.movePath[move][LaneTrellis::kRowsBelowZero + index])};
    }

    // What a state keeps of its codes: the best per move, and of those
    // that end at the top index (from kClippedRaises up), each stored as
    // soon as it is known, so that none waits in a register or on the stack.
    static constexpr unsigned kTopMove = kMoves;  // the codes that end at the top index
    struct KeepInTrellis {
        std::int32_t index;
        LaneTrellis& lanes;
        QORA_KERNEL __attribute__((always_inline)) void operator()(unsigned move, const Candidate& candidate) const {
            if (move == kTopMove) {
                Put(lanes.topError[index - kClippedRaises], lanes.topPath[index - kClippedRaises], candidate);
            } else {
                PutMove(move, index, candidate, lanes);
            }
        }
    };
    // The same where the state keeps the better of what it holds already and `candidate`.
    struct KeepTheBetter {
        std::int32_t index;
        LaneTrellis& lanes;
        QORA_KERNEL __attribute__((always_inline)) void operator()(unsigned move, const Candidate& candidate) const {
            if (move == kTopMove) {
                Candidate best{S::Load(lanes.topError[index - kClippedRaises]), S::Load(lanes.topPath[index - kClippedRaises])};
                Take(best, candidate);
                Put(lanes.topError[index - kClippedRaises], lanes.topPath[index - kClippedRaises], best);
            } else {
                Candidate best = MoveOf(move, index, lanes);
                Take(best, candidate);
                PutMove(move, index, best, lanes);
            }
        }
    };

    // The path at step index `index` with `predictor` and `error` (`from`
    // in its steps): its three codes, kept per move by `keep`.
    template <class Keep>
    QORA_KERNEL __attribute__((always_inline)) static void Extend(std::int32_t index, V from, V predictor, V error, V sample,
                                                                 const Keep& keep) {
        const V delta = S::Sub(sample, predictor);
        const V negative = S::Greater(S::Zero(), delta);
        const V reciprocal = S::Set1(std::int32_t(quantizer::kTables.stepAndReciprocal[index] >> 16));
        const V quarters =
            S::Min(S::template ShiftRightLogical<16>(S::Add(S::Mul(S::Abs(delta), reciprocal), Constant(kHalfInLanes))), Constant(kSixInLanes));
        // The codes in the scalar search's order: the magnitude of the
        // quarters, then on the positive side the one below and the one
        // above, on the negative side the other way round. Below zero
        // stands the other side's zero.
        const V one = Constant(kOneInLanes);
        const V atZero = S::Equal(quarters, S::Zero());
        const V belowNegative = S::Xor(negative, atZero);
        const V sign = S::Or(negative, one), belowSign = S::Or(belowNegative, one);
        const V tag = S::Or(from, S::And(negative, Constant(kNegativeStepInLanes)));
        const V belowTag = S::Or(from, S::And(belowNegative, Constant(kNegativeStepInLanes)));
        const Candidate middle = Code(index, tag, sign, predictor, error, sample, quarters);
        const Candidate below = Code(index, belowTag, belowSign, predictor, error, sample, S::Max(S::Sub(quarters, one), S::Zero()));
        const Candidate above = Code(index, tag, sign, predictor, error, sample, S::Add(quarters, one));

        // Magnitudes 0 to 3 lower the index by one.
        const Candidate belowDown = Only(below, S::Greater(Constant(kFiveInLanes), quarters));
        const Candidate aboveDown = Only(above, S::Greater(Constant(kThreeInLanes), quarters));
        const Candidate second{S::Blend(belowDown.error, aboveDown.error, negative), S::Blend(below.path, above.path, negative)};
        const Candidate third{S::Blend(aboveDown.error, belowDown.error, negative), S::Blend(above.path, below.path, negative)};
        Candidate down = Only(middle, S::Greater(Constant(kFourInLanes), quarters));
        Take(down, second);
        Take(down, third);
        keep(0, down);

        // Magnitudes 4 to 7 raise it by 2 to 8, each made by one code at most.
        const V at3 = S::Equal(quarters, Constant(kThreeInLanes)), at4 = S::Equal(quarters, Constant(kFourInLanes));
        const V at5 = S::Equal(quarters, Constant(kFiveInLanes)), at6 = S::Equal(quarters, Constant(kSixInLanes));
        const V none = S::Zero();
        keep(1, OneOf(middle, at4, below, at5, above, at3));
        keep(2, OneOf(middle, at5, below, at6, above, at4));
        keep(3, OneOf(middle, at6, below, none, above, at5));
        keep(4, OneOf(middle, none, below, none, above, at6));

        if (index >= kClippedRaises) {
            // The codes that end at the top index, in their order.
            const V lowest = S::Set1((kMaxStepIndex + 6 - index + 1) / 2 > 4 ? (kMaxStepIndex + 6 - index + 1) / 2 - 1 : 3);
            const V belowMagnitude = S::Sub(quarters, one);
            const Candidate belowTop = Only(below, S::Greater(belowMagnitude, lowest));
            const Candidate aboveTop = Only(above, S::Greater(S::Add(quarters, one), lowest));
            Candidate top = Only(middle, S::Greater(quarters, lowest));
            Take(top, Candidate{S::Blend(belowTop.error, aboveTop.error, negative), S::Blend(below.path, above.path, negative)});
            Take(top, Candidate{S::Blend(aboveTop.error, belowTop.error, negative), S::Blend(above.path, below.path, negative)});
            keep(kTopMove, top);
        }
    }

    // Where a start of `predictor` at the step index whose lanes are
    // `sameIndex` (those whose decoders run at it), in the band, leaves
    // decoders alike: where their step index is another, both take the
    // header; where it is this one, a predictor within 127 of theirs but
    // not on it is kept by one of them.
    QORA_KERNEL static V Agrees(V predictor, V running, V sameIndex, V inBand) {
        const V distance = S::Abs(S::Sub(predictor, running));
        const V kept = S::AndNot(S::Equal(distance, S::Zero()), S::Greater(S::Set1(128), distance));
        return S::AndNot(S::And(sameIndex, kept), inBand);
    }

    // The next sample's top index, from the states `first` to `last`.
    QORA_KERNEL static Candidate GatherTop(std::int32_t first, std::int32_t last, const LaneTrellis& lanes) {
        Candidate best{Constant(kDeadInLanes), S::Zero()};
        for (std::int32_t source = first > kClippedRaises ? first : kClippedRaises; source <= last; ++source) {
            Take(best, Candidate{S::Load(lanes.topError[source - kClippedRaises]), S::Load(lanes.topPath[source - kClippedRaises])});
        }
        return best;
    }

    // Whether some lane's raise reaches the state at `index`, below the top.
    QORA_KERNEL static bool Raised(std::int32_t index, const LaneTrellis& lanes) {
        const V dead = Constant(kDeadInLanes);
        V none = S::Equal(MoveOf(1, index - 2, lanes).error, dead);
        for (unsigned move = 2; move < kMoves; ++move) none = S::And(none, S::Equal(MoveOf(move, index - std::int32_t(2 * move), lanes).error, dead));
        return !S::All(none);
    }

    // The states of sample `t` from those of the one before it, live from
    // `first` to `last`, whose codes are kept per move; then `first` and
    // `last` bound the states written, whose errors are not yet relative
    // to `best`, each lane's best (Settle does that).
    QORA_KERNEL static void Advance(unsigned t, std::int32_t& first, std::int32_t& last, V& best, LaneTrellis& lanes) {
        const std::int32_t lowest = first > 0 ? first - 1 : 0;
        std::int32_t highest = last + 8 < kMaxStepIndex ? last + 8 : kMaxStepIndex;
        // Above last + 1 the states are made by raises alone, most often
        // by none: the range ends below those that no lane's raise reaches.
        while (highest > last + 1 && highest < kMaxStepIndex && !Raised(highest, lanes)) --highest;
        best = Constant(kDeadInLanes);
        // Outside the range every state's moves are dead (Search keeps them
        // so), and take nothing: each state below the top pulls from all
        // the states that could reach it, in their order.
        for (std::int32_t index = lowest; index <= highest; ++index) {
            Candidate next{Constant(kDeadInLanes), S::Zero()};
            if (index == kMaxStepIndex) {
                next = GatherTop(first, last, lanes);
            } else {
                if (index == 0) Take(next, MoveOf(0, 0, lanes));  // a lowered zero stays there
                for (unsigned move = kMoves - 1; move > 0; --move) Take(next, MoveOf(move, index - std::int32_t(2 * move), lanes));
                Take(next, MoveOf(0, index + 1, lanes));
            }
            S::Store(lanes.error[index], next.error);
            S::Store(lanes.predictor[index], S::template ShiftRightArithmetic<16>(next.path));
            S::StoreSteps(lanes.steps[t][index], S::And(next.path, Constant(kStepBitsInLanes)));
            best = S::Min(best, next.error);
        }
        first = lowest;
        last = highest;
    }

    // The state at `index` made relative to each lane's `best`, dropped
    // beyond kPruneAbove; whether it lives in some lane.
    QORA_KERNEL static bool Settle(std::int32_t index, V best, V& error, LaneTrellis& lanes) {
        const V absolute = S::Load(lanes.error[index]);
        const V relative = S::Sub(absolute, best);
        const V dead = S::Or(S::Equal(absolute, Constant(kDeadInLanes)), S::Greater(relative, Constant(kPruneAboveInLanes)));
        error = S::Blend(relative, Constant(kDeadInLanes), dead);
        return !S::All(dead);
    }

    // Searches `count` chains, at most kLanes, whose samples are `in`
    // (kMostLanes rows of 64); sets each one's start and nibbles.
    QORA_KERNEL static void Search(const std::int32_t (*in)[kFramesPerPacket], Chain* const* chains, unsigned count,
                                   Trellis& trellis) {
        LaneTrellis& lanes = trellis.lanes;
        for (unsigned t = 0; t < kFramesPerPacket; ++t) {
            for (unsigned lane = 0; lane < kLanes; ++lane) lanes.samples[t][lane] = in[lane < count ? lane : 0][t];
        }
        // Every state's moves dead to begin with; then each sample's states
        // in the range are written, and those that leave it are dead.
        for (unsigned move = 0; move < kMoves; ++move) {
            for (std::int32_t row = 0; row < LaneTrellis::kRowsBelowZero + kStates; ++row) S::Store(lanes.moveError[move][row], Constant(kDeadInLanes));
        }
        // The first sample: every lane's starts, from its own band of
        // step indexes and its own header predictors, where its decoders
        // agree; the lower header's codes before the upper's. Unused lanes
        // repeat the first.
        alignas(32) std::int32_t lowest[kMostLanes], highest[kMostLanes], lower[kMostLanes], upper[kMostLanes];
        alignas(32) std::int32_t withUpper[kMostLanes], runningPredictor[kMostLanes], runningIndex[kMostLanes];
        std::int32_t first = kStates, last = -1;
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            const unsigned from = lane < count ? lane : 0;
            const StartBand band = StartBandOf(in[from]);
            lowest[lane] = band.lowest;
            highest[lane] = band.highest;
            lower[lane] = band.lower;
            upper[lane] = band.headers == 2 ? band.lower + 128 : band.lower;
            withUpper[lane] = band.headers == 2 ? -1 : 0;
            runningPredictor[lane] = chains[from]->before.predictor;
            runningIndex[lane] = chains[from]->before.stepIndex;
            first = band.lowest < first ? band.lowest : first;
            last = band.highest > last ? band.highest : last;
        }
        V best;
        {
            const V sample = S::Load(lanes.samples[0]);
            const V lowerPredictor = S::Load(lower), upperPredictor = S::Load(upper), hasUpper = S::Load(withUpper);
            const V lowestIndex = S::Load(lowest), highestIndex = S::Load(highest);
            const V running = S::Load(runningPredictor), runningAt = S::Load(runningIndex);
            for (std::int32_t index = first; index <= last; ++index) {
                const V at = S::Set1(index);
                const V inBand = S::AndNot(S::Or(S::Greater(lowestIndex, at), S::Greater(at, highestIndex)), S::Set1(-1));
                const V sameIndex = S::Equal(runningAt, at);
                const V lowerError = S::Blend(Constant(kDeadInLanes), S::Zero(), Agrees(lowerPredictor, running, sameIndex, inBand));
                const V upperError =
                    S::Blend(Constant(kDeadInLanes), S::Zero(), S::And(hasUpper, Agrees(upperPredictor, running, sameIndex, inBand)));
                Extend(index, at, lowerPredictor, lowerError, sample, KeepInTrellis{index, lanes});
                Extend(index, S::Or(at, S::Set1(kUpperHeader)), upperPredictor, upperError, sample, KeepTheBetter{index, lanes});
            }
            Advance(0, first, last, best, lanes);
        }
        for (unsigned t = 1; t < kFramesPerPacket; ++t) {
            const V sample = S::Load(lanes.samples[t]);
            // Only the live states are extended, and bound the next ones.
            std::int32_t liveFirst = kStates, liveLast = -1;
            for (std::int32_t index = first; index <= last; ++index) {
                V error;
                if (!Settle(index, best, error, lanes)) {
                    for (unsigned move = 0; move < kMoves; ++move) S::Store(lanes.moveError[move][LaneTrellis::kRowsBelowZero + index], error);
                    if (index >= kClippedRaises) S::Store(lanes.topError[index - kClippedRaises], error);
                    continue;
                }
                liveFirst = index < liveFirst ? index : liveFirst;
                liveLast = index;
                Extend(index, S::Set1(index), S::Load(lanes.predictor[index]), error, sample, KeepInTrellis{index, lanes});
            }
            first = liveFirst;
            last = liveLast;
            Advance(t, first, last, best, lanes);
        }
        for (std::int32_t index = first; index <= last; ++index) {
            V error;
            Settle(index, best, error, lanes);
            S::Store(lanes.error[index], error);
        }
        // TraceBack, in every lane (the unused ones repeat the first) at
        // once: each lane's loads wait on one another, never on another
        // lane's.
        Traced traced;
        std::int32_t state[kMostLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            state[lane] = first;
            while (lanes.error[state[lane]][lane] != 0) ++state[lane];  // the best is 0, at the lowest index first
        }
        for (unsigned t = kFramesPerPacket; t-- > 0;) {
            for (unsigned lane = 0; lane < kLanes; ++lane) {
                const std::uint16_t step = lanes.steps[t][state[lane]][lane];
                traced.nibbles[t][lane] = step >> 8;
                state[lane] = step & 0xFF;
            }
        }
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            traced.startPredictor[lane] = LowerHeaderPredictor(lanes.samples[0][lane]) + (state[lane] & kUpperHeader ? 128 : 0);
            traced.startIndex[lane] = state[lane] & ~std::int32_t(kUpperHeader);
        }
        for (unsigned lane = 0; lane < count; ++lane) {
            Chain& chain = *chains[lane];
            chain.start = ChannelState{traced.startPredictor[lane], traced.startIndex[lane]};
            for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
                chain.nibbles[t / 2] = std::uint8_t(traced.nibbles[t][lane] | traced.nibbles[t + 1][lane] << 4);
            }
        }
        Finish(chains, count, traced, lanes);
    }

    // Each lane's searched path: its nibbles by sample, and its start.
    struct Traced {
        alignas(32) std::int32_t nibbles[kFramesPerPacket][kMostLanes];
        alignas(32) std::int32_t startPredictor[kMostLanes];
        alignas(32) std::int32_t startIndex[kMostLanes];
    };

    // An exact sum of squared errors, in halves of 32 bits.
    struct Sum {
        V low, high;
    };

    QORA_KERNEL static void Accumulate(Sum& sum, V sample, V predictor) {
        // 65535 squared is below 2^32: the low half of the product, taken unsigned.
        const V distance = S::Abs(S::Sub(sample, predictor));
        const V square = S::Mul(distance, distance);
        const V low = S::Add(sum.low, square);
        const V flip = S::Set1(std::int32_t(0x80000000u));
        const V carry = S::Greater(S::Xor(square, flip), S::Xor(low, flip));  // low < square, unsigned
        sum.low = low;
        sum.high = S::Sub(sum.high, carry);
    }

    // A decoder's step by the entry at `position` of its row in the
    // encoder's table.
    QORA_KERNEL static void Decode(V& predictor, V& stepIndex, V position) {
        const V entry = S::Gather(&quantizer::kTables.entries[0][0], S::Add(S::template ShiftLeft<4>(stepIndex), position));
        predictor = Clip16(S::Add(predictor, S::template ShiftRightArithmetic<8>(entry)));
        stepIndex = S::And(entry, S::Set1(0xFF));
    }

    // FinishChains in lanes, on the samples of `lanes`: the lanes' decodes
    // are serial sample by sample, but never wait on one another.
    QORA_KERNEL static void Finish(Chain* const* chains, unsigned count, const Traced& traced, const LaneTrellis& lanes) {
        alignas(32) std::int32_t standardNibbles[kFramesPerPacket][kMostLanes];
        const V all = S::Set1(-1);
        V searchedPredictor = S::Load(traced.startPredictor), searchedIndex = S::Load(traced.startIndex);
        V standardPredictor = searchedPredictor, standardIndex = searchedIndex;
        V searchedBeforePredictor = S::Zero(), searchedBeforeIndex = S::Zero();
        V standardBeforePredictor = S::Zero(), standardBeforeIndex = S::Zero();
        Sum searched{S::Zero(), S::Zero()}, standard{S::Zero(), S::Zero()};
        for (unsigned t = 0; t < kFramesPerPacket; ++t) {
            const V sample = S::Load(lanes.samples[t]);
            if (t + 1 == kFramesPerPacket) {
                searchedBeforePredictor = searchedPredictor;
                searchedBeforeIndex = searchedIndex;
                standardBeforePredictor = standardPredictor;
                standardBeforeIndex = standardIndex;
            }
            // The searched nibble: 0 to 7 at 8 up its row, 8 to 15 at 15 down.
            const V nibble = S::Load(traced.nibbles[t]);
            Decode(searchedPredictor, searchedIndex,
                   S::Blend(S::Add(nibble, S::Set1(8)), S::Sub(S::Set1(15), nibble), S::Greater(nibble, S::Set1(7))));
            Accumulate(searched, sample, searchedPredictor);

            // The standard quantiser's, as CausalStep chooses it.
            const V step = S::Gather(kStepTable, standardIndex);
            const V difference = S::Sub(sample, standardPredictor);
            const V negative = S::Greater(S::Zero(), difference);
            V distance = S::Abs(difference);
            const V b4 = S::AndNot(S::Greater(step, distance), all);
            distance = S::Sub(distance, S::And(step, b4));
            const V half = S::template ShiftRightArithmetic<1>(step);
            const V b2 = S::AndNot(S::Greater(half, distance), all);
            distance = S::Sub(distance, S::And(half, b2));
            const V b1 = S::AndNot(S::Greater(S::template ShiftRightArithmetic<2>(step), distance), all);
            const V magnitude = S::Or(S::Or(S::And(b4, S::Set1(4)), S::And(b2, S::Set1(2))), S::And(b1, S::Set1(1)));
            S::Store(standardNibbles[t], S::Or(S::And(negative, S::Set1(8)), magnitude));
            Decode(standardPredictor, standardIndex,
                   S::Blend(S::Add(magnitude, S::Set1(8)), S::Sub(S::Set1(7), magnitude), negative));
            Accumulate(standard, sample, standardPredictor);
        }
        alignas(32) std::int32_t values[10][kMostLanes];
        const V results[10] = {searchedPredictor, searchedIndex, searchedBeforePredictor, searchedBeforeIndex, searched.low,
                               searched.high, standardPredictor, standardIndex, standardBeforePredictor, standardBeforeIndex};
        for (unsigned k = 0; k < 10; ++k) S::Store(values[k], results[k]);
        alignas(32) std::int32_t standardLow[kMostLanes], standardHigh[kMostLanes];
        S::Store(standardLow, standard.low);
        S::Store(standardHigh, standard.high);
        for (unsigned lane = 0; lane < count; ++lane) {
            Chain& chain = *chains[lane];
            const std::uint64_t searchedError = std::uint64_t(std::uint32_t(values[5][lane])) << 32 | std::uint32_t(values[4][lane]);
            const std::uint64_t standardError = std::uint64_t(std::uint32_t(standardHigh[lane])) << 32 | std::uint32_t(standardLow[lane]);
            if (standardError < searchedError) {
                for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
                    chain.nibbles[t / 2] = std::uint8_t(standardNibbles[t][lane] | standardNibbles[t + 1][lane] << 4);
                }
                chain.end = ChannelState{values[6][lane], values[7][lane]};
                chain.beforeLast = ChannelState{values[8][lane], values[9][lane]};
                chain.error = standardError;
            } else {
                chain.end = ChannelState{values[0][lane], values[1][lane]};
                chain.beforeLast = ChannelState{values[2][lane], values[3][lane]};
                chain.error = searchedError;
            }
        }
    }

    // The search of every chain, kLanes at a time; the rest, fewer, in
    // lanes of their own. Lanes search the union of their live states, so
    // chains whose starts lie near one another share a group: by blocks,
    // in the order of the step index that fits their largest change.
    QORA_KERNEL static void SearchAll(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                                      Trellis& trellis) {
        constexpr std::size_t kBlock = 64;
        std::int32_t in[kMostLanes][kFramesPerPacket];
        Chain* group[kMostLanes];
        std::uint32_t order[kBlock];  // the fitted step index << 8 | the chain in the block
        for (std::size_t block = 0; block < count; block += kBlock) {
            const unsigned size = count - block < kBlock ? unsigned(count - block) : unsigned(kBlock);
            for (unsigned k = 0; k < size; ++k) {
                order[k] = std::uint32_t(FittedStepIndexOfChain(samples, stride, chains[block + k])) << 8 | k;
            }
            std::sort(order, order + size);
            for (unsigned k = 0; k < size; k += kLanes) {
                const unsigned lanesUsed = size - k < kLanes ? size - k : kLanes;
                for (unsigned lane = 0; lane < lanesUsed; ++lane) {
                    group[lane] = &chains[block + (order[k + lane] & 0xFF)];
                    for (unsigned t = 0; t < kFramesPerPacket; ++t) {
                        in[lane][t] = samples[group[lane]->firstSample + std::size_t(t) * stride];
                    }
                }
                Search(in, group, lanesUsed, trellis);
            }
        }
    }
};

}  // namespace search
}  // namespace ima4
}  // namespace platform
