' Late binding from VBScript: both classes by ProgID, reading, writing a PCM WAVE and a
' refused file. Prints one line per failed check and "ok" at the end.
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

If failures = 0 Then WScript.Echo "ok"
WScript.Quit failures
