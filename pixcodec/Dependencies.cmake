# External libraries under the codecs.
find_package(TIFF REQUIRED)
target_link_libraries(pixcodec PRIVATE TIFF::TIFF)
