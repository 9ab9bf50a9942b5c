# A 0.0.5 model with a mask of 1 on bins 0 to 7
WEIGHT model-v5.bin
NUVEL_COMPRESS_RATE_v0_0_5 2
