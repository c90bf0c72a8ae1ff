#pragma once
// Field-coded H.264 (each field its own picture in the stream, as interlaced camcorders may code
// it) carried one field per packet: a picture is a frame or a pair of fields, so such a stream
// holds half as many pictures as packets, and a container that counts its samples states the field
// rate. The first packets tell whether a stream is one, and at what rate its pictures follow.
#include <cstdint>

#include "engine/state/NrFile.h"

struct FieldPictureRate {
    std::int64_t num = 0;  // 0 when the stream's packets are not single fields
    std::int64_t den = 1;
};

// The picture rate of an interlaced H.264 stream whose packets carry single fields: of the rates
// the container states, and half of each (a sample rate counts fields), the one the first
// pictures' times agree with, else the rate those times give. Read from the file's head pass
// (StreamHeadPass.h), and only for a stream whose parameters say it may hold fields; num 0 otherwise.
FieldPictureRate fieldPictureRate(nr_file* file, const AVStream* stream);
// The same, from a head the pass has read (nullptr: none).
FieldPictureRate fieldPictureRateOf(const AVStream* stream, const StreamHead* head);
