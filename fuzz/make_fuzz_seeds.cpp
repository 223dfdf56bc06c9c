// Writes the seed corpus: every sample picture into the folder given.
#include "decode_test_pictures.h"

int main(int argc, char** argv) { return decode_test::WritePicturesTool(argc, argv, decode_test::SamplePictures); }
