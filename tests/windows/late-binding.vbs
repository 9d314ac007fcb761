' Late binding from VBScript: both classes by ProgID, reading, writing a PCM WAVE, tags through
' the extra-data object, the tag editor and refused files. Prints one line per failed check and
' "ok" at the end. (Wine's cscript ends silently on a runtime error: no "ok" then.)
Option Explicit
Dim failures : failures = 0
Sub Check(ok, what)
    If Not ok Then
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Dim dir : dir = WScript.Arguments(0)
Dim out : out = WScript.Arguments(1)

Dim file : Set file = CreateObject("OrviAudioFile4.AudioFile4")
Check file.Status = 0, "a new object is closed"
Check file.audioTrackNumber = -1, "a new object has no track"

' WAVE, AIFF, Sun and MPEG files: their type and duration.
Dim names : names = Array("codecs\pcm16.wav", "aiff\pcm16_stereo_tags.aiff", "aiff\pcm16.au", "codecs\mp3.mp3")
Dim types : types = Array(1, 2, 2, 3)
Dim i
For i = 0 To UBound(names)
    file.OpenFile dir & "\" & names(i)
    Check file.Status = 1, names(i) & " opens"
    Check file.FileType = types(i), names(i) & " has file type " & types(i) & ", not " & file.FileType
    Check file.audioDuration > 0, names(i) & " has a duration"
    Dim buffer : Set buffer = file.ReadAudioSamples(1024)
    Check Not (buffer Is Nothing), names(i) & " gives samples"
    file.CloseFile
Next

' A PCM WAVE written from the samples of another.
Dim source : Set source = CreateObject("OrviAudioFile4.AudioFile4")
source.OpenFile dir & "\" & names(0)
Dim duration : duration = source.audioDuration
Dim writer : Set writer = CreateObject("OrviAudioFile4.AudioFile4")
writer.FileType = 1
Set writer.audioFormat = source.audioFormat
writer.CreateVideoFile out
Check writer.Status = 2, "the new file is being written"
Dim piece
Do
    Set piece = source.ReadAudioSamples(4096)
    If piece Is Nothing Then Exit Do
    writer.WriteAudio piece
Loop
writer.CloseFile
source.CloseFile
file.OpenFile out
Check file.FileType = 1, "the written file is a WAVE file"
Check Abs(file.audioDuration - duration) < 1, "the written file lasts " & duration & " ms, not " & file.audioDuration
file.CloseFile

' A refused file: the component's error code and message.
On Error Resume Next
file.OpenFile dir & "\no-such-file.wav"
Check Err.Number = &H80040304, "a missing file gives 0x80040304, not " & Hex(Err.Number)
Check Len(Err.Description) > 0, "the refusal has the component's message"
On Error GoTo 0

Dim editor : Set editor = CreateObject("OrviAudioFile4.AudioFile4TagEditor")
Check Not (editor Is Nothing), "the tag editor is created by ProgID"
Check TypeName(editor) = "IAudioFile4TagEditor", "the tag editor is named by its type information, not " & TypeName(editor)
Check TypeName(CreateObject("OrviMedia.ExtraData")) = "IExtraData", "the extra-data object is named by its type information"

' Tags: an extra-data object made by the script, written with WAVE and MP3 files and read back.
Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
Dim work : work = fso.GetParentFolderName(out)
Dim tags : Set tags = CreateObject("OrviMedia.ExtraData")
tags.Title = "Late title"
tags.Artist = "Late artist"
tags.Album = "Late album"
tags.Comment = "Late comment"
tags.Genre = "Late genre"
tags.Copyright = "Late copyright"
tags.Year = 2027
tags.TrackNumber = 7

Function TagText(x)
    TagText = x.Title & "|" & x.Artist & "|" & x.Album & "|" & x.Comment & "|" & x.Genre & "|" & x.Copyright & _
        "|" & x.Year & "|" & x.TrackNumber
End Function

Sub CheckTags(path, what)
    Dim reader : Set reader = CreateObject("OrviAudioFile4.AudioFile4")
    reader.ExtraDataEnabled = True
    reader.OpenFile path
    Dim got : got = TagText(reader.ExtraData)
    Check got = TagText(tags), what & " has the tags: " & got
    reader.CloseFile
End Sub

Dim tagged : tagged = work & "\tagged.wav"
source.OpenFile dir & "\" & names(0)
writer.ExtraDataEnabled = True
Set writer.audioFormat = source.audioFormat
Set writer.ExtraData = tags
writer.CreateVideoFile tagged
Do
    Set piece = source.ReadAudioSamples(4096)
    If piece Is Nothing Then Exit Do
    writer.WriteAudio piece
Loop
writer.CloseFile
source.CloseFile
CheckTags tagged, "the written WAVE"

' An MP3 encoded from the same samples in a format object the script made, with the tags.
Dim mp3 : Set mp3 = CreateObject("OrviMedia.Mpeg3Format")
source.OpenFile dir & "\" & names(0)
mp3.FormatTag = &H55
mp3.SampleRate = source.audioFormat.SampleRate
mp3.Channels = source.audioFormat.Channels
mp3.Bitrate = 64000
Dim encoded : encoded = work & "\tagged.mp3"
writer.FileType = 3
Set writer.audioFormat = mp3
Set writer.ExtraData = tags
writer.CreateVideoFile encoded
Check writer.Status = 2, "the MP3 file is being written"
Do
    Set piece = source.ReadAudioSamples(4096)
    If piece Is Nothing Then Exit Do
    writer.WriteAudio piece
Loop
writer.CloseFile
source.CloseFile
file.OpenFile encoded
Check file.FileType = 3, "the written MP3 is an MPEG file"
Check file.audioDuration >= duration, "the written MP3 lasts " & file.audioDuration & " ms"
file.CloseFile
CheckTags encoded, "the written MP3"

' The tag editor on copies of MP3, FLAC and WAVE files: with the script's object, and with the
' object of an opened file.
Dim copies : copies = Array("codecs\mp3.mp3", "codecs\flac.flac", "codecs\pcm16.wav")
For i = 0 To UBound(copies)
    Dim copy : copy = work & "\copy" & i & "." & fso.GetExtensionName(copies(i))
    fso.CopyFile dir & "\" & copies(i), copy
    editor.ChangeExtraData copy, tags
    CheckTags copy, copies(i) & " through the tag editor"
Next
Dim opened : Set opened = CreateObject("OrviAudioFile4.AudioFile4")
opened.ExtraDataEnabled = True
opened.OpenFile tagged
Dim again : again = work & "\again.mp3"
fso.CopyFile dir & "\" & copies(0), again
editor.ChangeExtraData again, opened.ExtraData
opened.CloseFile
CheckTags again, "an MP3 given an opened file's tags"

' A file the tag editor does not know, and a missing one: the component's codes and messages.
Dim notes : notes = work & "\notes.txt"
Dim text : Set text = fso.CreateTextFile(notes, True)
text.Write "not audio"
text.Close
On Error Resume Next
editor.ChangeExtraData notes, tags
Check Err.Number = &H80040304, "an unknown file gives 0x80040304, not " & Hex(Err.Number)
Check Len(Err.Description) > 0, "the unknown file has the component's message"
Err.Clear
editor.ChangeExtraData work & "\no-such-file.mp3", tags
Check Err.Number = &H80040303, "a missing file gives 0x80040303, not " & Hex(Err.Number)
Check Len(Err.Description) > 0, "the missing file has the component's message"
On Error GoTo 0
Check fso.OpenTextFile(notes).ReadAll = "not audio", "the unknown file is unchanged"

If failures = 0 Then WScript.Echo "ok"
WScript.Quit failures
