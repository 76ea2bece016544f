# The JPEG benchmark calls libjpeg directly as its in-process baseline.
if(TARGET bench_jpeg)
  find_package(JPEG REQUIRED)
  target_link_libraries(bench_jpeg PRIVATE JPEG::JPEG)
endif()
