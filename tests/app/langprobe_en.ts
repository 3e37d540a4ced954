<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>LanguageProbe</name>
    <message>
        <source>探针</source>
        <translation>probe</translation>
    </message>
</context>
</TS>
