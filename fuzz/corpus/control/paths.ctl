GEN_VorbisWindow 1
WEIGHT ../a/b/./model.bin
WEIGHT /abs/x.bin
K v  w …
