# Analytic per-band noise gate (not a trained model), 16 kHz, 32 ms analysis frames.
WEIGHT band-gate-16k.bin
NUVEL_COMPRESS_RATE_v0_0_5 3
NUVEL_ENABLE_RESCALE_v0_0_5 FALSE
