#include "codec_p.h"
