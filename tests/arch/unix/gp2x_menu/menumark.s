; Writes "MENU MARK" at the top left of the text screen and the border
; green, then waits.  Started with SYS 2061.
        .segment "CODE"
        .word basic_end, 10     ; link, line number 10
        .byte $9e, "2061", 0    ; SYS 2061
basic_end:
        .word 0
start:  ldx #0
copy:   lda text,x
        sta $0400,x
        lda #1
        sta $d800,x
        inx
        cpx #9
        bne copy
        lda #5
        sta $d020
wait:   jmp wait
text:   .byte 13, 5, 14, 21, 32, 13, 1, 18, 11  ; screen codes of MENU MARK
