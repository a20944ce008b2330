# The fuzz targets and the harness they share, for the libFuzzer build (fuzz/CMakeLists.txt) and
# for the replay programs of the test suite (tests/corpus/CMakeLists.txt).
set(DEZIRIR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(DEZIRIR_FUZZ_TARGETS display_profile printer_profile link_profile interface)
set(DEZIRIR_FUZZ_ENTRY_display_profile ${DEZIRIR_FUZZ_DIR}/DisplayProfileFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_printer_profile ${DEZIRIR_FUZZ_DIR}/PrinterProfileFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_link_profile ${DEZIRIR_FUZZ_DIR}/LinkProfileFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_interface ${DEZIRIR_FUZZ_DIR}/InterfaceFuzzer.cpp)

# kpf's readers: its picture readers, its ICC import (of displays and of CMYK printers), its
# reader of press measurements and its own decoder of .kpf files. They link
# the tool's layers (and, through them, the shared library) rather than the core.
set(DEZIRIR_KPF_FUZZ_TARGETS icc_import kpf_decoder measurements icc_printer)
if(DEZIRIR_KPF_PICTURES)
    list(APPEND DEZIRIR_KPF_FUZZ_TARGETS picture)
endif()
set(DEZIRIR_FUZZ_ENTRY_picture ${DEZIRIR_FUZZ_DIR}/PictureReaderFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_icc_import ${DEZIRIR_FUZZ_DIR}/IccImportFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_kpf_decoder ${DEZIRIR_FUZZ_DIR}/KpfDecoderFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_measurements ${DEZIRIR_FUZZ_DIR}/MeasurementsFuzzer.cpp)
set(DEZIRIR_FUZZ_ENTRY_icc_printer ${DEZIRIR_FUZZ_DIR}/IccPrinterFuzzer.cpp)
set(DEZIRIR_FUZZ_LINK_picture kpf_picture kpf_session kpf_base)
set(DEZIRIR_FUZZ_LINK_icc_import kpf_icc kpf_format kpf_session kpf_base)
set(DEZIRIR_FUZZ_LINK_kpf_decoder kpf_format kpf_session kpf_base)
set(DEZIRIR_FUZZ_LINK_measurements kpf_printer kpf_format kpf_session kpf_base)
set(DEZIRIR_FUZZ_LINK_icc_printer kpf_icc kpf_printer kpf_format kpf_session kpf_base)

# dezirir_add_fuzz_harness(name): a static library of the harness. It calls only the exported
# functions; the caller links what provides them.
function(dezirir_add_fuzz_harness name)
    set(sources ByteReader.cpp Checks.cpp InterfaceSession.cpp ProfileOracle.cpp
        ReaderHarness.cpp ScratchFolder.cpp TransformChecks.cpp)
    list(TRANSFORM sources PREPEND ${DEZIRIR_FUZZ_DIR}/)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC dezirir_profile_builder dezirir_options)
endfunction()

# The program that writes the seed corpus and the dictionary (make_seed_corpus OUTPUT_FOLDER),
# for scripts/run-fuzzers.sh and for the replay tests.
if(NOT TARGET make_seed_corpus)
    add_executable(make_seed_corpus ${DEZIRIR_FUZZ_DIR}/SeedCorpus.cpp)
    target_include_directories(make_seed_corpus PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(make_seed_corpus PRIVATE dezirir_profile_builder dezirir_options)
endif()

# The seeds and dictionaries of kpf's targets (make_kpf_seeds OUTPUT_FOLDER): pictures made by
# the image tests' picture maker, ICC profiles made by Little CMS.
if(NOT TARGET make_kpf_seeds AND DEZIRIR_KPF_PICTURES)
    find_package(PNG REQUIRED)
    find_package(TIFF REQUIRED)
    find_package(JPEG REQUIRED)
    add_executable(make_kpf_seeds ${DEZIRIR_FUZZ_DIR}/KpfSeeds.cpp
        ${PROJECT_SOURCE_DIR}/tests/tools/image/TestPictures.cpp)
    target_include_directories(make_kpf_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools/image)
    target_link_libraries(make_kpf_seeds PRIVATE kpf_icc PNG::PNG TIFF::TIFF JPEG::JPEG)
endif()
