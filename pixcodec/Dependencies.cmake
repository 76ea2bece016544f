# External libraries under the codecs.
find_package(TIFF REQUIRED)
target_link_libraries(pixcodec PRIVATE TIFF::TIFF)
find_package(JPEG REQUIRED)
target_link_libraries(pixcodec PRIVATE JPEG::JPEG)
