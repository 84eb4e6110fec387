# Every text the JSON writer builds must be accepted by a strict parser (python3 json).
add_executable(json_written_texts ${CMAKE_CURRENT_LIST_DIR}/written_texts.cpp)
mvk_link_all(json_written_texts)
add_test(NAME json_written_texts_parse_strictly
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/strict_parse.py $<TARGET_FILE:json_written_texts>)
set_tests_properties(json_written_texts_parse_strictly PROPERTIES LABELS json)
