#include "engine/demux/OneStreamRead.h"

void readOnlyStream(AVFormatContext* context, std::int32_t streamIndex) {
    if (context == nullptr) return;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<std::int32_t>(i) != streamIndex) context->streams[i]->discard = AVDISCARD_ALL;
}

OnlyStreamRead::OnlyStreamRead(AVFormatContext* context, std::int32_t streamIndex) : context_(context) {
    if (context_ == nullptr) return;
    for (unsigned i = 0; i < context_->nb_streams; ++i) kept_.push_back(context_->streams[i]->discard);
    readOnlyStream(context_, streamIndex);
}

OnlyStreamRead::~OnlyStreamRead() {
    if (context_ == nullptr) return;
    // A demuxer that makes its streams as their packets come (FLV) may have made more meanwhile.
    for (unsigned i = 0; i < context_->nb_streams && i < kept_.size(); ++i) context_->streams[i]->discard = kept_[i];
}
