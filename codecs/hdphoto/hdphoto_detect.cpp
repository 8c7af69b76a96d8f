/*
 * Content test for HD Photo: runs the container parser on frame 0 in tags-only mode and turns
 * stream errors into a plain false.
 */
#include "codecs/hdphoto/hdphoto_detect.h"

#include "codecs/hdphoto/hdphoto_container.h"

namespace tessaly {

bool IsHDP(TIEStream& Stream) {
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    THDPFrame Frame;
    int Count = 0;
    try {
        return ReadHDPContainer(Stream, 0, Frame, Count, Progress, nullptr, true);
    } catch (const EIEStreamError&) {
        return false;
    }
}

}  // namespace tessaly
