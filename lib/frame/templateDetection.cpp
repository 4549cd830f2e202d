#include "frame/templateDetection.h"

std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    work.classifier.classify(images.cameraOut, work.red, work.blue);
    if (settings.keepBands) {
        unpackMask(work.red, images.redBand);
        unpackMask(work.blue, images.blueBand);
    }
    if (keepPackedBands) {
        work.redBand = work.red;
        work.blueBand = work.blue;
    }
    morphBits(work.red, work.morph);
    morphBits(work.blue, work.morph);
    return {detectMarkersPacked(work.red, settings.red.getType(), work.detection),
            detectMarkersPacked(work.blue, settings.blue.getType(), work.detection)};
}
