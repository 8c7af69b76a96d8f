// A one-line progress bar on a terminal: "[#####.....]  3/12  name".
#pragma once

#include <cstdio>
#include <string>

namespace tessaly {

class TProgressBar {
  public:
    // Draws on Out only when it is a terminal and Enabled.
    TProgressBar(std::FILE* Out, bool Enabled);
    ~TProgressBar();
    void Show(size_t Done, size_t Total, const std::string& Label);
    // Removes the bar so that other text can be printed cleanly.
    void Clear();

  private:
    std::FILE* fOut;
    bool fActive;
    bool fDrawn = false;
};

}  // namespace tessaly
