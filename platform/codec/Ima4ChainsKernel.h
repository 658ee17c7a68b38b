// The encoder's search, one chain per lane, written once for the scalar
// path (one lane) and every vector instruction set. `Ops` wraps one set's
// 32-bit lane operations (see Ima4ChainsScalar.cpp, Ima4ChainsAvx2.cpp and
// Ima4ChainsSse41.cpp: the usual lane arithmetic, MulHigh16 (the top 16
// bits of a product of values below 2^16), MulSmall (the product of values
// below 2^15), and for a nibble magnitude of 0 to 7 in each lane,
// HasBit<bit> (all ones where the magnitude has that bit) and IndexChange
// (its kIndexTable entry), each the cheapest way the set allows); the
// arithmetic is integer throughout, so every path makes the same choices.
// Included by one file per set, with QORA_KERNEL naming that set's target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Quantizer.h"

namespace platform {
namespace ima4 {
namespace kernel {

template <class Ops>
struct Kernel {
    using V = typename Ops::V;
    static constexpr unsigned kLanes = Ops::kLanes;

    QORA_KERNEL static V Clip16(V value) { return Ops::Max(Ops::Min(value, Ops::Set1(32767)), Ops::Set1(-32768)); }

    // The low 32 bits are the square.
    QORA_KERNEL static V EighthSquare(V error) { return Ops::template ShiftRightLogical<3>(Ops::Mul(error, error)); }

    QORA_KERNEL static V Quarters(V distance, V reciprocal) {
        const V quarters = Ops::template ShiftRightLogical<16>(Ops::Add(Ops::Mul(distance, reciprocal), Ops::Set1(32768)));
        return Ops::Min(quarters, Ops::Set1(7));
    }

    QORA_KERNEL static V UnsignedLess(V a, V b) {
        const V bias = Ops::Set1(std::numeric_limits<std::int32_t>::min());
        return Ops::Greater(Ops::Xor(b, bias), Ops::Xor(a, bias));
    }

    // `value` negated where `mask` is all ones.
    QORA_KERNEL static V NegateWhere(V mask, V value) { return Ops::Sub(Ops::Xor(value, mask), mask); }

    struct StepAndReciprocal {
        V step, reciprocal;
    };

    QORA_KERNEL static StepAndReciprocal LookUp(V stepIndex) {
        const V packed = Ops::Gather(reinterpret_cast<const std::int32_t*>(quantizer::kTables.stepAndReciprocal), stepIndex);
        return StepAndReciprocal{Ops::And(packed, Ops::Set1(0xFFFF)), Ops::template ShiftRightLogical<16>(packed)};
    }

    // A step's parts that every magnitude's difference adds from.
    struct StepParts {
        V step, half, quarter, eighth;
    };

    QORA_KERNEL static StepParts PartsOf(V step) {
        return StepParts{step, Ops::template ShiftRightLogical<1>(step), Ops::template ShiftRightLogical<2>(step),
                         Ops::template ShiftRightLogical<3>(step)};
    }

    // The decoder's difference for a nibble magnitude (0 to 7): the
    // magnitude's bits pick the parts, as the decoder adds them.
    QORA_KERNEL static V Difference(V magnitude, const StepParts& parts) {
        return Ops::Add(Ops::Add(parts.eighth, Ops::And(Ops::template HasBit<4>(magnitude), parts.step)),
                        Ops::Add(Ops::And(Ops::template HasBit<2>(magnitude), parts.half),
                                 Ops::And(Ops::template HasBit<1>(magnitude), parts.quarter)));
    }

    // The step index after a nibble of `magnitude`, kept within the table.
    QORA_KERNEL static V IndexAfter(V stepIndex, V magnitude) {
        return Ops::Min(Ops::Max(Ops::Add(stepIndex, Ops::IndexChange(magnitude)), Ops::Zero()), Ops::Set1(kMaxStepIndex));
    }

    static constexpr unsigned kSurvivors = quantizer::kSurvivors;
    static constexpr unsigned kChildren = quantizer::kSurvivors * quantizer::kCandidates;

    // One lane per chain.
    struct Lanes {
        alignas(32) std::int32_t in[kFramesPerPacket][kLanes];
        // Per sample and survivor: the nibble that led to it, and the
        // survivor before it that the nibble followed.
        alignas(32) std::int32_t nibble[kFramesPerPacket][kSurvivors][kLanes];
        alignas(32) std::int32_t parent[kFramesPerPacket][kSurvivors][kLanes];
        V rootPredictor[kSurvivors], rootIndex[kSurvivors];  // the headers the survivors started from
        V predictor[kSurvivors], stepIndex[kSurvivors];
        V cost[kSurvivors];  // above the best survivor's, at most quantizer::kCostCap; the best first
        V predictorBeforeLast[kSurvivors], stepIndexBeforeLast[kSurvivors];
    };

    // Copies the chains' samples into the lanes, sample by sample: plain
    // loads and stores outpace a gather per sample.
    QORA_KERNEL static void LoadSamples(const std::int16_t* samples, unsigned stride, const Chain* chains, Lanes& lanes) {
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            const std::int16_t* in = samples + chains[lane].firstSample;
            for (unsigned t = 0; t < kFramesPerPacket; ++t) lanes.in[t][lane] = in[std::size_t(t) * stride];
        }
    }

    // The survivors after the packet, traced back to their nibbles and
    // header: the best one's.
    static void Store(const Lanes& lanes, Chain* chains) {
        alignas(32) std::int32_t values[6][kSurvivors][kLanes];
        for (unsigned s = 0; s < kSurvivors; ++s) {
            Ops::Store(values[0][s], lanes.predictor[s]);
            Ops::Store(values[1][s], lanes.stepIndex[s]);
            Ops::Store(values[2][s], lanes.predictorBeforeLast[s]);
            Ops::Store(values[3][s], lanes.stepIndexBeforeLast[s]);
            Ops::Store(values[4][s], lanes.rootPredictor[s]);
            Ops::Store(values[5][s], lanes.rootIndex[s]);
        }
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            Chain& chain = chains[lane];
            chain.end = ChannelState{values[0][0][lane], values[1][0][lane]};
            std::uint32_t survivor = 0;
            for (unsigned t = kFramesPerPacket; t-- > 0;) {
                const std::uint32_t nibble = std::uint32_t(lanes.nibble[t][survivor][lane]);
                chain.nibbles[t / 2] = std::uint8_t(t % 2 ? nibble << 4 : (chain.nibbles[t / 2] | nibble));
                survivor = std::uint32_t(lanes.parent[t][survivor][lane]);
                if (t + 1 == kFramesPerPacket) {
                    chain.beforeLast = ChannelState{values[2][survivor][lane], values[3][survivor][lane]};
                }
            }
            chain.start = ChannelState{values[4][survivor][lane], values[5][survivor][lane]};
        }
    }

    // A rough nearest nibble (see quantizer::kStartTrialSamples), with
    // the step index's `row`; the state is left alone where `update` is false.
    template <bool update = true>
    QORA_KERNEL static V RoughStep(V& predictor, V& stepIndex, const StepAndReciprocal& row, V sample) {
        const V delta = Ops::Sub(sample, predictor);
        const V distance = Ops::Abs(delta);
        const V magnitude = Ops::Min(Ops::MulHigh16(distance, row.reciprocal), Ops::Set1(7));
        const V level = Ops::template ShiftRightLogical<3>(Ops::MulSmall(Ops::Add(Ops::Add(magnitude, magnitude), Ops::Set1(1)), row.step));
        // Against the clipped level: at a rail, a large step costs nothing.
        const V moved = Clip16(Ops::Add(predictor, NegateWhere(Downward(delta, predictor), level)));
        if (update) {
            predictor = moved;
            stepIndex = IndexAfter(stepIndex, magnitude);
        }
        return EighthSquare(Ops::Sub(sample, moved));
    }

    // Which way a rough step or the far candidate moves: with the
    // difference, and where there is none toward the nearer rail, where
    // the clip makes any step exact.
    QORA_KERNEL static V Downward(V delta, V predictor) {
        return Ops::Or(Ops::Greater(Ops::Zero(), delta), Ops::And(Ops::Equal(delta, Ops::Zero()), Ops::Greater(Ops::Zero(), predictor)));
    }

    // A step and its reciprocal after a nibble of `magnitude`, scaled
    // (quantizer::kStepScale) and kept within the table's range.
    QORA_KERNEL static void ScaleStep(V& step, V& reciprocal, V magnitude) {
        const V scaledStep = Ops::template ShiftRightLogical<12>(Ops::MulSmall(step, Ops::Pick(quantizer::kStepScale, magnitude)));
        step = Ops::Min(Ops::Max(scaledStep, Ops::Set1(kStepTable[0])), Ops::Set1(kStepTable[kMaxStepIndex]));
        const V scaledReciprocal = Ops::template ShiftRightLogical<12>(
            Ops::Add(Ops::Mul(reciprocal, Ops::Pick(quantizer::kReciprocalScale, magnitude)), Ops::Set1(2048)));
        reciprocal = Ops::Min(Ops::Max(scaledReciprocal, Ops::Set1(quantizer::kLowestReciprocal)), Ops::Set1(quantizer::kHighestReciprocal));
    }

    // A rough nearest nibble from a step and its reciprocal, both scaled
    // by the ratio a nibble's index change makes (quantizer::kStepScale)
    // rather than looked up; the state is left alone where `update` is false.
    template <bool update>
    QORA_KERNEL static V ScaledRoughStep(V& predictor, V& step, V& reciprocal, V sample) {
        const V delta = Ops::Sub(sample, predictor);
        const V distance = Ops::Abs(delta);
        const V magnitude = Ops::Min(Ops::MulHigh16(distance, reciprocal), Ops::Set1(7));
        const V level = Ops::template ShiftRightLogical<3>(Ops::MulSmall(Ops::Add(Ops::Add(magnitude, magnitude), Ops::Set1(1)), step));
        const V moved = Clip16(Ops::Add(predictor, NegateWhere(Downward(delta, predictor), level)));
        if (update) {
            predictor = moved;
            ScaleStep(step, reciprocal, magnitude);
        }
        return EighthSquare(Ops::Sub(sample, moved));
    }

    // A start's trial: the rough step's error, scaled down (quantizer::kTrialErrorShift).
    QORA_KERNEL static V TrialStep(V& predictor, V& stepIndex, V sample) {
        const V error = RoughStep(predictor, stepIndex, LookUp(stepIndex), sample);
        return Ops::template ShiftRightLogical<quantizer::kTrialErrorShift>(error);
    }

    // The first step index whose step is not below `change`.
    QORA_KERNEL static V FittedStepIndex(V change) {
        V fitted = Ops::Zero();
        for (int index = 0; index < kMaxStepIndex; ++index) {
            fitted = Ops::Sub(fitted, Ops::Greater(change, Ops::Set1(kStepTable[index])));
        }
        return fitted;
    }

    // Whether decoders that carry their state over from `before` and those
    // that restart start from the same state at header `header`; a
    // `beforeIndex` of -1 (no step index) agrees with every header.
    QORA_KERNEL static V Agree(V beforePredictor, V beforeIndex, V headerPredictor, V headerIndex) {
        const V distance = Ops::Abs(Ops::Sub(headerPredictor, beforePredictor));
        const V sameIndex = Ops::Equal(headerIndex, beforeIndex);
        const V carried = Ops::AndNot(Ops::Equal(distance, Ops::Zero()), Ops::Greater(Ops::Set1(128), distance));
        return Ops::AndNot(Ops::And(sameIndex, carried), Ops::Set1(-1));
    }

    // The headers the survivors start from: the predictor nearest the
    // first sample, and the one on the sample's other side, each with the
    // step index whose trial does best and with the best of another step
    // index (quantizer::kSurvivors of these, in that order). A header on
    // which decoders following `before` would not agree is replaced by one
    // of the first two, one of which always agrees, as their step indexes
    // differ.
    QORA_KERNEL static void ChooseRoots(const Chain* chains, Lanes& lanes) {
        V firstLargest = Ops::Zero(), largest = Ops::Zero();
        for (unsigned i = 1; i < kFramesPerPacket; ++i) {
            largest = Ops::Max(largest, Ops::Abs(Ops::Sub(Ops::Load(lanes.in[i]), Ops::Load(lanes.in[i - 1]))));
            if (i == quantizer::kStartChanges) firstLargest = largest;
        }
        const V fitted = FittedStepIndex(firstLargest);
        const V fittedToPacket = FittedStepIndex(largest);
        // quantizer::HeaderPredictorNear, and the other side
        const V first = Ops::Load(lanes.in[0]);
        const V below = Ops::And(first, Ops::Set1(~0x7F));
        const V raised = Ops::Add(below, Ops::Set1(128));
        const V keepBelow = Ops::Or(Ops::Greater(Ops::Set1(64), Ops::Sub(first, below)),
                                    Ops::Greater(raised, Ops::Set1(quantizer::kHighestHeaderPredictor)));
        const V startPredictor = Ops::Blend(raised, below, keepBelow);
        const V otherPredictor = Ops::Blend(below, Ops::Min(raised, Ops::Set1(quantizer::kHighestHeaderPredictor)), keepBelow);
        V triedIndex[quantizer::kStartsTried], errors[quantizer::kStartsTried];
        V predictor[quantizer::kStartsTried], index[quantizer::kStartsTried];
        for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
            triedIndex[i] = i == 0 ? fittedToPacket
                                   : Ops::Min(Ops::Max(Ops::Add(fitted, Ops::Set1(std::int32_t(i) - 2)), Ops::Zero()),
                                              Ops::Set1(kMaxStepIndex));
            predictor[i] = startPredictor;
            index[i] = triedIndex[i];
            errors[i] = Ops::Zero();
        }
        // Sample by sample, so that the trials' chains of dependent steps overlap.
        for (unsigned t = 0; t < quantizer::kStartTrialSamples; ++t) {
            const V sample = Ops::Load(lanes.in[t]);
            for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
                errors[i] = Ops::Add(errors[i], TrialStep(predictor[i], index[i], sample));
            }
        }
        V bestError = errors[0], bestIndex = triedIndex[0];
        for (unsigned i = 1; i < quantizer::kStartsTried; ++i) {
            const V better = UnsignedLess(errors[i], bestError);
            bestError = Ops::Blend(bestError, errors[i], better);
            bestIndex = Ops::Blend(bestIndex, triedIndex[i], better);
        }
        V otherError = Ops::Set1(-1), otherIndex = bestIndex;
        for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
            const V sameIndex = Ops::Equal(triedIndex[i], bestIndex);
            const V take = Ops::AndNot(sameIndex, UnsignedLess(errors[i], otherError));
            otherError = Ops::Blend(otherError, errors[i], take);
            otherIndex = Ops::Blend(otherIndex, triedIndex[i], take);
        }

        alignas(32) std::int32_t before[2][kLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            before[0][lane] = chains[lane].before.predictor;
            before[1][lane] = chains[lane].before.stepIndex;
        }
        const V beforePredictor = Ops::Load(before[0]), beforeIndex = Ops::Load(before[1]);
        const V firstAgrees = Agree(beforePredictor, beforeIndex, startPredictor, bestIndex);
        const V agreeingIndex = Ops::Blend(otherIndex, bestIndex, firstAgrees);
        for (unsigned s = 0; s < kSurvivors; ++s) {
            const V rootPredictor = s < 2 ? startPredictor : otherPredictor;
            const V rootIndex = s % 2 == 0 ? bestIndex : otherIndex;
            const V agrees = Agree(beforePredictor, beforeIndex, rootPredictor, rootIndex);
            lanes.rootPredictor[s] = lanes.predictor[s] = Ops::Blend(startPredictor, rootPredictor, agrees);
            lanes.rootIndex[s] = lanes.stepIndex[s] = Ops::Blend(agreeingIndex, rootIndex, agrees);
            lanes.cost[s] = Ops::Zero();
        }
    }

    // One sample of the trellis: every survivor's candidate nibbles in the
    // decoder's arithmetic, each child's cost its survivor's and its own
    // squared error; then the children of distinct step indexes survive
    // (paths that differ only in the predictor would keep the search no
    // wider), ranked by their cost and a rough step of the sample after,
    // the larger step index first of equals and then the earlier child (in
    // order of survivor and candidate). Where fewer distinct step indexes
    // remain, a survivor repeats the first child.
    QORA_KERNEL __attribute__((always_inline)) static void Step(unsigned t, Lanes& lanes) {
        const V sample = Ops::Load(lanes.in[t]);
        const V eight = Ops::Set1(8);
        V childCost[kChildren], childMetric[kChildren], childPredictor[kChildren], childIndex[kChildren], childNibble[kChildren];
        for (unsigned s = 0; s < kSurvivors; ++s) {
            const V predictor = lanes.predictor[s], stepIndex = lanes.stepIndex[s];
            const StepAndReciprocal row = LookUp(stepIndex);
            const StepParts parts = PartsOf(row.step);
            const V delta = Ops::Sub(sample, predictor);
            const V negative = Ops::Greater(Ops::Zero(), delta);
            const V quarters = Quarters(Ops::Abs(delta), row.reciprocal);
            // The entries either side of the difference, -d(q) and -d(q-1)
            // below zero, +d(q-1) and +d(q) above, d(q) first; then the
            // farthest one on the difference's side.
            V position[quantizer::kCandidates];
            const V start = Ops::Blend(Ops::Add(Ops::Set1(7), quarters), Ops::Sub(Ops::Set1(7), quarters), negative);
            position[0] = Ops::Add(start, Ops::AndNot(negative, Ops::Set1(1)));
            position[1] = Ops::Add(start, Ops::And(negative, Ops::Set1(1)));
            position[2] = Ops::AndNot(Downward(delta, predictor), Ops::Set1(15));
            for (unsigned c = 0; c < quantizer::kCandidates; ++c) {
                const unsigned j = s * quantizer::kCandidates + c;
                // The entry at `position`: below 8, magnitude 7 - position, negative.
                const V below = Ops::Greater(eight, position[c]);
                const V magnitude = Ops::Max(Ops::Sub(position[c], eight), Ops::Sub(Ops::Set1(7), position[c]));
                childPredictor[j] = Clip16(Ops::Add(predictor, NegateWhere(below, Difference(magnitude, parts))));
                childIndex[j] = IndexAfter(stepIndex, magnitude);
                childCost[j] = Ops::Add(lanes.cost[s], EighthSquare(Ops::Sub(sample, childPredictor[j])));
                childMetric[j] = childCost[j];
                if (t + 1 < kFramesPerPacket) {
                    V aheadPredictor = childPredictor[j], aheadStep = row.step, aheadReciprocal = row.reciprocal;
                    ScaleStep(aheadStep, aheadReciprocal, magnitude);
                    childMetric[j] = Ops::Add(childMetric[j], ScaledRoughStep<false>(aheadPredictor, aheadStep, aheadReciprocal, Ops::Load(lanes.in[t + 1])));
                }
                childNibble[j] = Ops::Blend(Ops::Sub(position[c], eight), Ops::Sub(Ops::Set1(15), position[c]), below);
            }
        }
        if (t + 1 == kFramesPerPacket) {
            for (unsigned s = 0; s < kSurvivors; ++s) {
                lanes.predictorBeforeLast[s] = lanes.predictor[s];
                lanes.stepIndexBeforeLast[s] = lanes.stepIndex[s];
            }
        }
        V bestCost0 = Ops::Zero();
        for (unsigned p = 0; p < kSurvivors; ++p) {
            V bestCost = childCost[0], bestMetric = Ops::Set1(std::numeric_limits<std::int32_t>::max());
            V bestPredictor = childPredictor[0], bestIndex = childIndex[0], bestNibble = childNibble[0], bestParent = Ops::Zero();
            for (unsigned j = 0; j < kChildren; ++j) {
                // Of equals, the larger step index: at a rail, where the
                // clip makes every large step exact, it is free.
                V better = Ops::Or(Ops::Greater(bestMetric, childMetric[j]),
                                   Ops::And(Ops::Equal(bestMetric, childMetric[j]), Ops::Greater(childIndex[j], bestIndex)));
                for (unsigned q = 0; q < p; ++q) {
                    const V same = Ops::Equal(childIndex[j], lanes.stepIndex[q]);
                    better = Ops::AndNot(same, better);
                }
                bestCost = Ops::Blend(bestCost, childCost[j], better);
                bestMetric = Ops::Blend(bestMetric, childMetric[j], better);
                bestPredictor = Ops::Blend(bestPredictor, childPredictor[j], better);
                bestIndex = Ops::Blend(bestIndex, childIndex[j], better);
                bestNibble = Ops::Blend(bestNibble, childNibble[j], better);
                bestParent = Ops::Blend(bestParent, Ops::Set1(std::int32_t(j / quantizer::kCandidates)), better);
            }
            // The survivors picked so far are the new ones; later picks
            // compare with them.
            lanes.predictor[p] = bestPredictor;
            lanes.stepIndex[p] = bestIndex;
            if (p == 0) bestCost0 = bestCost;
            lanes.cost[p] = Ops::Max(Ops::Min(Ops::Sub(bestCost, bestCost0), Ops::Set1(quantizer::kCostCap)), Ops::Set1(-quantizer::kCostCap));
            Ops::Store(lanes.nibble[t][p], bestNibble);
            Ops::Store(lanes.parent[t][p], bestParent);
        }
    }

    // `groups` times kLanes chains; interleaved so that the processor
    // overlaps their chains of dependent steps.
    template <unsigned groups>
    QORA_KERNEL static void EncodeGroups(const std::int16_t* samples, unsigned stride, Chain* chains) {
        Lanes lanes[groups];
        for (unsigned g = 0; g < groups; ++g) {
            LoadSamples(samples, stride, chains + g * kLanes, lanes[g]);
            ChooseRoots(chains + g * kLanes, lanes[g]);
        }
        for (unsigned t = 0; t < kFramesPerPacket; ++t) {
            for (unsigned g = 0; g < groups; ++g) Step(t, lanes[g]);
        }
        for (unsigned g = 0; g < groups; ++g) Store(lanes[g], chains + g * kLanes);
    }

    // The chains `interleaved` groups of lanes at a time, then one group at
    // a time; fewer than a group's lanes are filled up with copies of the
    // last chain, whose results are dropped, unless `rest` takes them.
    template <unsigned interleaved>
    static void EncodeAll(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                          void (*rest)(const std::int16_t*, unsigned, Chain*, std::size_t) = nullptr) {
        std::size_t k = 0;
        for (; k + interleaved * kLanes <= count; k += interleaved * kLanes) EncodeGroups<interleaved>(samples, stride, chains + k);
        for (; k + kLanes <= count; k += kLanes) EncodeGroups<1>(samples, stride, chains + k);
        if (k == count) return;
        if (rest) return rest(samples, stride, chains + k, count - k);
        Chain filled[kLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) filled[lane] = chains[std::min(k + lane, count - 1)];
        EncodeGroups<1>(samples, stride, filled);
        std::copy(filled, filled + (count - k), chains + k);
    }
};

}  // namespace kernel
}  // namespace ima4
}  // namespace platform
