// The chains side by side, one per vector lane, written once for every
// vector instruction set. `Ops` wraps one set's 32-bit lane operations (see
// Ima4ChainsAvx2.cpp and Ima4ChainsSse41.cpp: the usual lane arithmetic,
// MulHigh16 (the top 16 bits of a product of values below 2^16), MulSmall
// (the product of values below 2^15), Pick (a table of eight values below
// 2^16 indexed by lane),
// and for a nibble magnitude of 0 to 7 in each lane, HasBit<bit> (all ones
// where the magnitude has that bit) and IndexChange (its kIndexTable entry),
// each the cheapest way the set allows); every lane repeats the scalar
// quantizer's integer arithmetic exactly. Included by one file per set, with
// QORA_KERNEL naming that set's target.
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

    // One lane per chain.
    struct Lanes {
        alignas(32) std::int32_t in[kFramesPerPacket + 1][kLanes];  // the samples, and nothing after the last
        alignas(32) std::int32_t nibbles[kFramesPerPacket][kLanes];
        V predictor;
        V stepIndex;
        StepAndReciprocal row;  // of the step index
        V predictorBeforeLast, stepIndexBeforeLast;
    };

    // Copies the chains' samples into the lanes, sample by sample: plain
    // loads and stores outpace a gather per sample.
    QORA_KERNEL static void LoadSamples(const std::int16_t* samples, unsigned stride, const Chain* chains, Lanes& lanes) {
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            const std::int16_t* in = samples + chains[lane].firstSample;
            for (unsigned t = 0; t < kFramesPerPacket; ++t) lanes.in[t][lane] = in[std::size_t(t) * stride];
        }
        Ops::Store(lanes.in[kFramesPerPacket], Ops::Zero());
    }

    QORA_KERNEL static void LoadStarts(const Chain* chains, Lanes& lanes) {
        alignas(32) std::int32_t values[2][kLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            values[0][lane] = chains[lane].start.predictor;
            values[1][lane] = chains[lane].start.stepIndex;
        }
        lanes.predictor = Ops::Load(values[0]);
        lanes.stepIndex = Ops::Load(values[1]);
        lanes.row = LookUp(lanes.stepIndex);
    }

    QORA_KERNEL static void Store(const Lanes& lanes, Chain* chains) {
        alignas(32) std::int32_t values[4][kLanes];
        Ops::Store(values[0], lanes.predictor);
        Ops::Store(values[1], lanes.stepIndex);
        Ops::Store(values[2], lanes.predictorBeforeLast);
        Ops::Store(values[3], lanes.stepIndexBeforeLast);
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            Chain& chain = chains[lane];
            for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
                chain.nibbles[t / 2] = std::uint8_t(lanes.nibbles[t][lane] | (lanes.nibbles[t + 1][lane] << 4));
            }
            chain.end = ChannelState{values[0][lane], values[1][lane]};
            chain.beforeLast = ChannelState{values[2][lane], values[3][lane]};
        }
    }

    // quantizer::Downward, lane for lane.
    QORA_KERNEL static V Downward(V delta, V predictor) {
        return Ops::Or(Ops::Greater(Ops::Zero(), delta), Ops::And(Ops::Equal(delta, Ops::Zero()), Ops::Greater(Ops::Zero(), predictor)));
    }

    // quantizer::RoughStep, lane for lane, with the step index's `row`;
    // the state is left alone where `update` is false.
    template <bool update = true>
    QORA_KERNEL static V RoughStep(V& predictor, V& stepIndex, const StepAndReciprocal& row, V sample) {
        const V delta = Ops::Sub(sample, predictor);
        const V distance = Ops::Abs(delta);
        const V magnitude = Ops::Min(Ops::MulHigh16(distance, row.reciprocal), Ops::Set1(7));
        const V level = Ops::template ShiftRightLogical<3>(Ops::MulSmall(Ops::Add(Ops::Add(magnitude, magnitude), Ops::Set1(1)), row.step));
        const V moved = Clip16(Ops::Add(predictor, NegateWhere(Downward(delta, predictor), level)));
        if (update) {
            predictor = moved;
            stepIndex = IndexAfter(stepIndex, magnitude);
        }
        return EighthSquare(Ops::Sub(sample, moved));
    }

    // quantizer::ScaledRoughStep, lane for lane; the state is left alone
    // where `update` is false.
    template <bool update>
    QORA_KERNEL static V ScaledRoughStep(V& predictor, V& step, V& reciprocal, V sample) {
        const V delta = Ops::Sub(sample, predictor);
        const V distance = Ops::Abs(delta);
        const V magnitude = Ops::Min(Ops::MulHigh16(distance, reciprocal), Ops::Set1(7));
        const V level = Ops::template ShiftRightLogical<3>(Ops::MulSmall(Ops::Add(Ops::Add(magnitude, magnitude), Ops::Set1(1)), step));
        if (update) {
            predictor = Clip16(Ops::Add(predictor, NegateWhere(Ops::Greater(Ops::Zero(), delta), level)));
            const V scaledStep = Ops::template ShiftRightLogical<12>(Ops::MulSmall(step, Ops::Pick(quantizer::kStepScale, magnitude)));
            step = Ops::Min(Ops::Max(scaledStep, Ops::Set1(kStepTable[0])), Ops::Set1(kStepTable[kMaxStepIndex]));
            const V scaledReciprocal =
                Ops::template ShiftRightLogical<12>(
                    Ops::Add(Ops::Mul(reciprocal, Ops::Pick(quantizer::kReciprocalScale, magnitude)), Ops::Set1(2048)));
            reciprocal = Ops::Min(Ops::Max(scaledReciprocal, Ops::Set1(quantizer::kLowestReciprocal)), Ops::Set1(quantizer::kHighestReciprocal));
        }
        return EighthSquare(Ops::Sub(distance, level));
    }

    // A start's trial: quantizer::TrialError of the rough step's error.
    QORA_KERNEL static V TrialStep(V& predictor, V& stepIndex, V sample) {
        const V error = RoughStep(predictor, stepIndex, LookUp(stepIndex), sample);
        return Ops::template ShiftRightLogical<quantizer::kTrialErrorShift>(error);
    }

    // quantizer::ChooseNibble for sample `t` of the chains, lane for lane,
    // looking `lookahead` samples ahead: none for the last sample, whose
    // state before it is kept.
    template <unsigned lookahead>
    QORA_KERNEL __attribute__((always_inline)) static void Step(unsigned t, Lanes& lanes) {
        const V sample = Ops::Load(lanes.in[t]);
        const V predictor = lanes.predictor, stepIndex = lanes.stepIndex;
        if (lookahead == 0) {
            lanes.predictorBeforeLast = predictor;
            lanes.stepIndexBeforeLast = stepIndex;
        }
        const V seven = Ops::Set1(7), eight = Ops::Set1(8);

        const V delta = Ops::Sub(sample, predictor);
        const V negative = Ops::Greater(Ops::Zero(), delta);
        const StepAndReciprocal row = lanes.row;
        const StepParts parts = PartsOf(row.step);
        const V quarters = Quarters(Ops::Abs(delta), row.reciprocal);
        const V negativeStart = Ops::Max(Ops::Sub(Ops::Set1(6), quarters), Ops::Zero());
        const V positiveStart = Ops::Min(Ops::Add(seven, quarters), Ops::Set1(16 - quantizer::kCandidates));
        const V start = Ops::Blend(positiveStart, negativeStart, negative);

        V bestError = Ops::Set1(std::numeric_limits<std::int32_t>::max());
        V bestPosition = start, bestPredictor = predictor, bestNextIndex = stepIndex;
        StepAndReciprocal bestNextRow = row;
#pragma GCC unroll 4
        for (unsigned k = 0; k < quantizer::kCandidates; ++k) {
            const V position = Ops::Add(start, Ops::Set1(std::int32_t(quantizer::kCandidateOrder[k])));
            // The entry at `position`: below 8, magnitude 7 - position, negative.
            const V below = Ops::Greater(eight, position);
            const V magnitude = Ops::Max(Ops::Sub(position, eight), Ops::Sub(seven, position));
            const V candidate = Clip16(Ops::Add(predictor, NegateWhere(below, Difference(magnitude, parts))));
            const V nextIndex = IndexAfter(stepIndex, magnitude);
            V error = EighthSquare(Ops::Sub(sample, candidate));
            StepAndReciprocal nextRow = row;
            if (lookahead > 0) {
                nextRow = LookUp(nextIndex);
                V aheadPredictor = candidate, aheadStep = nextRow.step, aheadReciprocal = nextRow.reciprocal;
                for (unsigned j = 1; j < lookahead; ++j) {
                    error = Ops::Add(error, ScaledRoughStep<true>(aheadPredictor, aheadStep, aheadReciprocal, Ops::Load(lanes.in[t + j])));
                }
                error = Ops::Add(error, ScaledRoughStep<false>(aheadPredictor, aheadStep, aheadReciprocal, Ops::Load(lanes.in[t + lookahead])));
            }
            const V better = Ops::Greater(bestError, error);  // below 2^31: signed compares do
            bestError = Ops::Min(bestError, error);
            if (lookahead > 0) {
                bestNextRow.step = Ops::Blend(bestNextRow.step, nextRow.step, better);
                bestNextRow.reciprocal = Ops::Blend(bestNextRow.reciprocal, nextRow.reciprocal, better);
            }
            bestPosition = Ops::Blend(bestPosition, position, better);
            bestPredictor = Ops::Blend(bestPredictor, candidate, better);
            bestNextIndex = Ops::Blend(bestNextIndex, nextIndex, better);
        }
        lanes.predictor = bestPredictor;
        lanes.stepIndex = bestNextIndex;
        lanes.row = bestNextRow;  // looked up already for the lookahead
        // quantizer::NibbleAt
        const V below = Ops::Greater(eight, bestPosition);
        const V nibble = Ops::Blend(Ops::Sub(bestPosition, eight), Ops::Sub(Ops::Set1(15), bestPosition), below);
        Ops::Store(lanes.nibbles[t], nibble);
    }

    // The first step index whose step is not below `change`.
    QORA_KERNEL static V FittedStepIndex(V change) {
        V fitted = Ops::Zero();
        for (int index = 0; index < kMaxStepIndex; ++index) {
            fitted = Ops::Sub(fitted, Ops::Greater(change, Ops::Set1(kStepTable[index])));
        }
        return fitted;
    }

    // ChooseStartsScalar, lane for lane: sets the chains' starts, and the
    // lanes' state to the starts.
    QORA_KERNEL static void ChooseStarts(Chain* chains, Lanes& lanes) {
        V firstLargest = Ops::Zero(), largest = Ops::Zero();
        for (unsigned i = 1; i < kFramesPerPacket; ++i) {
            largest = Ops::Max(largest, Ops::Abs(Ops::Sub(Ops::Load(lanes.in[i]), Ops::Load(lanes.in[i - 1]))));
            if (i == quantizer::kStartChanges) firstLargest = largest;
        }
        const V fitted = FittedStepIndex(firstLargest);
        const V fittedToPacket = FittedStepIndex(largest);
        // quantizer::HeaderPredictorNear
        const V first = Ops::Load(lanes.in[0]);
        const V below = Ops::And(first, Ops::Set1(~0x7F));
        const V raised = Ops::Add(below, Ops::Set1(128));
        const V keepBelow = Ops::Or(Ops::Greater(Ops::Set1(64), Ops::Sub(first, below)),
                                    Ops::Greater(raised, Ops::Set1(quantizer::kHighestHeaderPredictor)));
        const V startPredictor = Ops::Blend(raised, below, keepBelow);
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
        // quantizer::DecodersAgree with what decoders hold before the packet.
        alignas(32) std::int32_t before[2][kLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            before[0][lane] = chains[lane].before.predictor;
            before[1][lane] = chains[lane].before.stepIndex;
        }
        const V distance = Ops::Abs(Ops::Sub(startPredictor, Ops::Load(before[0])));
        const V carried = Ops::AndNot(Ops::Equal(distance, Ops::Zero()), Ops::Greater(Ops::Set1(128), distance));
        const V disagree = Ops::And(Ops::Equal(bestIndex, Ops::Load(before[1])), carried);
        const V startIndex = Ops::Blend(bestIndex, otherIndex, disagree);
        alignas(32) std::int32_t values[2][kLanes];
        Ops::Store(values[0], startPredictor);
        Ops::Store(values[1], startIndex);
        for (unsigned lane = 0; lane < kLanes; ++lane) chains[lane].start = ChannelState{values[0][lane], values[1][lane]};
        lanes.predictor = startPredictor;
        lanes.stepIndex = startIndex;
        lanes.row = LookUp(startIndex);
    }

    // The packet's last samples, whose lookahead stays within it: the one
    // `lookahead` before the end, and those after it.
    template <unsigned groups, unsigned lookahead>
    QORA_KERNEL static void EndSteps(Lanes* lanes) {
        for (unsigned g = 0; g < groups; ++g) Step<lookahead>(kFramesPerPacket - 1 - lookahead, lanes[g]);
        if constexpr (lookahead > 0) EndSteps<groups, lookahead - 1>(lanes);
    }

    // `groups` times kLanes chains, from their starts or from starts chosen
    // first; interleaved so that the processor overlaps their chains of
    // dependent steps.
    template <unsigned groups>
    QORA_KERNEL static void EncodeGroups(const std::int16_t* samples, unsigned stride, Chain* chains, bool chooseStarts) {
        Lanes lanes[groups];
        for (unsigned g = 0; g < groups; ++g) {
            LoadSamples(samples, stride, chains + g * kLanes, lanes[g]);
            if (chooseStarts) {
                ChooseStarts(chains + g * kLanes, lanes[g]);
            } else {
                LoadStarts(chains + g * kLanes, lanes[g]);
            }
        }
        for (unsigned t = 0; t + quantizer::kLookahead < kFramesPerPacket; ++t) {
#pragma GCC unroll 4
            for (unsigned g = 0; g < groups; ++g) Step<quantizer::kLookahead>(t, lanes[g]);
        }
        EndSteps<groups, quantizer::kLookahead - 1>(lanes);
        for (unsigned g = 0; g < groups; ++g) Store(lanes[g], chains + g * kLanes);
    }

    // Whether 32-bit lane indexes reach every chain's samples.
    static bool Indexable(unsigned stride, const Chain* chains, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            if (chains[k].firstSample + std::size_t(kFramesPerPacket) * stride >
                std::size_t(std::numeric_limits<std::int32_t>::max())) {
                return false;
            }
        }
        return true;
    }

    // The chains `interleaved` groups of lanes at a time, then one group at
    // a time. Fewer than a group's lanes go to `rest` where it is given and
    // they fit half the lanes; otherwise they fill a group, the last chain
    // copied into the lanes left, whose results are dropped: a call of one
    // packet takes a vector path too. Chains beyond 32-bit lane indexes go
    // the scalar way.
    template <unsigned interleaved>
    static void EncodeAll(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count, bool chooseStarts,
                          ChainsPath rest = nullptr, ChainsPath restWithStarts = nullptr) {
        if (!Indexable(stride, chains, count)) {
            if (chooseStarts) ChooseStartsScalar(samples, stride, chains, count);
            return EncodeChainsScalar(samples, stride, chains, count);
        }
        std::size_t k = 0;
        for (; k + interleaved * kLanes <= count; k += interleaved * kLanes) {
            EncodeGroups<interleaved>(samples, stride, chains + k, chooseStarts);
        }
        for (; k + kLanes <= count; k += kLanes) EncodeGroups<1>(samples, stride, chains + k, chooseStarts);
        if (k == count) return;
        if (rest && count - k <= kLanes / 2) return (chooseStarts ? restWithStarts : rest)(samples, stride, chains + k, count - k);
        Chain filled[kLanes];
        for (unsigned lane = 0; lane < kLanes; ++lane) filled[lane] = chains[std::min(k + lane, count - 1)];
        EncodeGroups<1>(samples, stride, filled, chooseStarts);
        std::copy(filled, filled + (count - k), chains + k);
    }
};

}  // namespace kernel
}  // namespace ima4
}  // namespace platform
