// The busy test picture the WebP, HEIF and AVIF tests code with the peers' encoders, and what
// Pillow sees in a file a peer wrote.
#pragma once

#include <sstream>
#include <string>

#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {

// A 37 x 23 picture of a busy pattern with every alpha level in use (its RGB part without
// Alpha), written as PNG by Pillow; with Deep, as 16 bits a sample through ImageMagick, for
// the 10- and 12-bit encoders.
inline fs::path MakePatternSource(const TempDir& Dir, bool Alpha, bool Deep = false) {
    const std::string Base = Alpha ? "rgba" : "rgb";
    const fs::path png = Dir / (Base + (Deep ? "16" : "") + ".png");
    std::ostringstream py;
    py << "from PIL import Image\n"
       << "im = Image.new('RGBA', (37, 23)); px = im.load()\n"
       << "for y in range(23):\n"
       << "  for x in range(37): px[x, y] = (x * 7 % 256, y * 11 % 256, (x * y) % 256, "
          "(x * 9 + y * 5) % 256)\n"
       << "im = im if " << (Alpha ? "True" : "False") << " else im.convert('RGB')\n"
       << "im.save('" << png.string() << "')\n";
    const std::string script = py.str();
    WriteFileBytes(Dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
    EXPECT_EQ(RunShell("/usr/bin/python3 " + Quote(Dir / "make.py")), 0);
    if (!Deep) return png;
    const fs::path deep = Dir / (Base + "-deep.png");
    EXPECT_EQ(RunShell("convert " + Quote(png) + " -depth 16 " + (Alpha ? "png64:" : "png48:") +
                       Quote(deep)),
              0);
    return deep;
}

// What Pillow sees in a file a reference encoder or decoder wrote.
inline TPeerImage PillowViewOf(const fs::path& File) {
    TPeerDecodes d = DecodeWithPeers({{"", File.string()}});
    EXPECT_TRUE(d.Pillow[0]) << File;
    return d.Pillow[0].value_or(TPeerImage{});
}

}  // namespace tessaly::testing
