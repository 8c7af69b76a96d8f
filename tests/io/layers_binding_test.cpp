#include <gtest/gtest.h>

#include "image/layers.h"
#include "io/params.h"
#include "io/picture_io.h"

namespace tessaly {
namespace {

TEST(IOParamsLayers, BindingStaysWithItsRecord) {
    TIELayerList Layers;
    TIEBitmap Picture;
    TPictureIO IO(Picture);
    EXPECT_EQ(IO.AttachedLayers(), nullptr);
    IO.AttachLayers(&Layers);
    EXPECT_EQ(IO.Params().AttachedLayers(), &Layers);
    IO.Params().SetDefaultParams();
    EXPECT_EQ(IO.AttachedLayers(), &Layers);
    TIOParams Other;
    IO.Params().Assign(Other);
    EXPECT_EQ(IO.AttachedLayers(), &Layers);
    // A copy of the record is not bound to the view, and assigning does not bind.
    const TIOParams Copy(IO.Params());
    EXPECT_EQ(Copy.AttachedLayers(), nullptr);
    Other.Assign(IO.Params());
    EXPECT_EQ(Other.AttachedLayers(), nullptr);
}

}  // namespace
}  // namespace tessaly
